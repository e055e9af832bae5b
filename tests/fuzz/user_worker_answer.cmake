quorvane_fuzz_target(user_worker_answer ${CMAKE_CURRENT_LIST_DIR}/user_worker_answer_fuzz.cpp
                     DEPS quorvane::user_worker quorvane::root_helper_server)
