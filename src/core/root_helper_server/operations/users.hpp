#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper {

// "resolve_user": the account record of a login user the agent may work for.
BranchResult<request::ResolveUser> resolve_user(request::ResolveUser&& request,
                                                RootHelperState& state);

}  // namespace quorvane::root_helper
