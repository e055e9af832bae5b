quorvane_fuzz_target(relay_frames ${CMAKE_CURRENT_LIST_DIR}/relay_frames_fuzz.cpp
                     DEPS quorvane::relay)
