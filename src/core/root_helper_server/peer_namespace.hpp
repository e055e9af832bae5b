#pragma once

#include <sys/types.h>

namespace quorvane::root_helper_server {

// Whether the process `peer` (a pid in this process's PID namespace) shares this process's user
// namespace. The daemon never runs in a namespace of its own; a shell sandboxed by it always
// does, so a sandbox that can reach the socket still cannot talk to the helper. A peer whose
// namespace cannot be looked at (gone already) counts as foreign.
bool shares_user_namespace(pid_t peer) noexcept;

}  // namespace quorvane::root_helper_server
