#pragma once

#include "core/user_worker/protocol.hpp"

namespace quorvane::user_worker {

// The worker's answer to `containers_list`: the container inventory run with the worker's
// user's rights, `containers_listing` or `failure` "failed". This build has no inventory yet,
// so every request is answered `failure` "failed".
UserWorkerResponse list_containers_as_user();

}  // namespace quorvane::user_worker
