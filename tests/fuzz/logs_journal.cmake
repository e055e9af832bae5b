quorvane_fuzz_target(logs_journal ${CMAKE_CURRENT_LIST_DIR}/logs_journal_fuzz.cpp
                     DEPS quorvane::logs)
