quorvane_fuzz_target(mount_table ${CMAKE_CURRENT_LIST_DIR}/mount_table_fuzz.cpp
                     DEPS quorvane::mount_plan)
