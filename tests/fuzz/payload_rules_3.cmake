quorvane_fuzz_target(payload_rules_3 ${CMAKE_CURRENT_LIST_DIR}/payload_rules_3_fuzz.cpp
                     DEPS quorvane::validation quorvane::payloads)
