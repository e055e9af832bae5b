quorvane_fuzz_target(services_output ${CMAKE_CURRENT_LIST_DIR}/services_output_fuzz.cpp
                     DEPS quorvane::services)
