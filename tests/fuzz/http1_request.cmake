quorvane_fuzz_target(http1_request ${CMAKE_CURRENT_LIST_DIR}/http1_request_fuzz.cpp
                     DEPS quorvane::local_https)
