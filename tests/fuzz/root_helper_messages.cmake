quorvane_fuzz_target(root_helper_messages ${CMAKE_CURRENT_LIST_DIR}/root_helper_messages_fuzz.cpp
                     DEPS quorvane::root_helper)
