quorvane_fuzz_target(processes_output ${CMAKE_CURRENT_LIST_DIR}/processes_output_fuzz.cpp
                     DEPS quorvane::processes)
