quorvane_fuzz_target(containers_output ${CMAKE_CURRENT_LIST_DIR}/containers_output_fuzz.cpp
                     DEPS quorvane::containers)
