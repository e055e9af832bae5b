#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

// "resolve_user": the account record of a login user the agent may work for.
BranchResult<root_helper::request::ResolveUser> resolve_user(
    root_helper::request::ResolveUser&& request, RootHelperState& state);

}  // namespace quorvane::root_helper_server
