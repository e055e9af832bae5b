quorvane_fuzz_target(accounts_files ${CMAKE_CURRENT_LIST_DIR}/accounts_files_fuzz.cpp
                     DEPS quorvane::accounts)
