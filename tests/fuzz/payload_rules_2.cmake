quorvane_fuzz_target(payload_rules_2 ${CMAKE_CURRENT_LIST_DIR}/payload_rules_2_fuzz.cpp
                     DEPS quorvane::validation quorvane::payloads)
