quorvane_fuzz_target(envelope ${CMAKE_CURRENT_LIST_DIR}/envelope_fuzz.cpp
                     DEPS quorvane::protocol quorvane::payloads)
