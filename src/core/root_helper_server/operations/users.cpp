#include "core/root_helper_server/operations/users.hpp"

#include "core/accounts/resolve_execution_user.hpp"

namespace quorvane::root_helper {

BranchResult resolve_user(request::ResolveUser&& request, RootHelperState& state) {
    auto user = accounts::resolve_execution_user(*state.runner, request.username, state.resolution);
    if (!user) return ExecutorError::of(user.error());
    return RootHelperResponse{response::UserResolved{std::move(*user)}};
}

}  // namespace quorvane::root_helper
