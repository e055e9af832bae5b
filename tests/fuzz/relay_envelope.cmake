quorvane_fuzz_target(relay_envelope ${CMAKE_CURRENT_LIST_DIR}/relay_envelope_fuzz.cpp
                     DEPS quorvane::relay)
