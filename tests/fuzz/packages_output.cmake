quorvane_fuzz_target(packages_output ${CMAKE_CURRENT_LIST_DIR}/packages_output_fuzz.cpp
                     DEPS quorvane::packages)
