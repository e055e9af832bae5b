quorvane_fuzz_target(health_proc_parsers ${CMAKE_CURRENT_LIST_DIR}/health_proc_parsers_fuzz.cpp
                     DEPS quorvane::health)
