quorvane_fuzz_target(storage_output ${CMAKE_CURRENT_LIST_DIR}/storage_output_fuzz.cpp
                     DEPS quorvane::storage)
