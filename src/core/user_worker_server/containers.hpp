#pragma once

#include "core/command/runner.hpp"
#include "core/user_worker/protocol.hpp"
#include "core/user_worker_server/served.hpp"

namespace quorvane::user_worker_server {

// The worker's answer to `containers_list`: the container inventory run through `runner` with
// the worker's user's rights, `containers_listing`, or `failure` "failed" for any inventory error.
Served<user_worker::request::ContainersList> list_containers_as_user(command::Runner& runner);

}  // namespace quorvane::user_worker_server
