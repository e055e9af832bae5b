quorvane_fuzz_target(desktop_session_parsers
                     ${CMAKE_CURRENT_LIST_DIR}/desktop_session_parsers_fuzz.cpp
                     DEPS quorvane::desktop_session)
