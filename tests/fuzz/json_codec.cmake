quorvane_fuzz_target(json_codec ${CMAKE_CURRENT_LIST_DIR}/json_codec_fuzz.cpp DEPS quorvane::base)
