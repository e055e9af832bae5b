quorvane_fuzz_target(root_helper_frame ${CMAKE_CURRENT_LIST_DIR}/root_helper_frame_fuzz.cpp
                     DEPS quorvane::root_helper)
