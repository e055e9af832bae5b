quorvane_fuzz_target(http2_session ${CMAKE_CURRENT_LIST_DIR}/http2_session_fuzz.cpp
                     DEPS quorvane::local_https)
