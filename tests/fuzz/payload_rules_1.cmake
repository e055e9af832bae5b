quorvane_fuzz_target(payload_rules_1 ${CMAKE_CURRENT_LIST_DIR}/payload_rules_1_fuzz.cpp
                     DEPS quorvane::validation quorvane::payloads)
