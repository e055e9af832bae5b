quorvane_fuzz_target(config ${CMAKE_CURRENT_LIST_DIR}/config_fuzz.cpp DEPS quorvane::config)
