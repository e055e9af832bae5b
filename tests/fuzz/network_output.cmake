quorvane_fuzz_target(network_output ${CMAKE_CURRENT_LIST_DIR}/network_output_fuzz.cpp
                     DEPS quorvane::network)
