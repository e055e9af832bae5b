quorvane_fuzz_target(pairing_payloads ${CMAKE_CURRENT_LIST_DIR}/pairing_payloads_fuzz.cpp
                     DEPS quorvane::pairing quorvane::payloads)
