quorvane_fuzz_target(system_facts_parsers ${CMAKE_CURRENT_LIST_DIR}/system_facts_parsers_fuzz.cpp
                     DEPS quorvane::system_facts)
