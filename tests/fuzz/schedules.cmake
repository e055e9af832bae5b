quorvane_fuzz_target(schedules_parsers ${CMAKE_CURRENT_LIST_DIR}/schedules_parsers_fuzz.cpp
                     DEPS quorvane::schedules)
