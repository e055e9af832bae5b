#include "core/root_helper_server/operations/users_rows.hpp"

#include "core/accounts/resolve_execution_user.hpp"

namespace quorvane::root_helper_server {

namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;

ExecutorError ExecutorError::of(const user_worker::UserWorkerError& error) noexcept {
    return {ExecutorErrorKind::UserContext, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(user_worker::UserWorkerErrorKind kind) noexcept {
    using enum user_worker::UserWorkerErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidUsername: return Code::Invalid;
    case NotFound: return Code::NotFound;
    case InvalidAccount:
    case NotLoginUser: return Code::Invalid;
    case MessageTooLarge:
    case WorkerFailed:
    case WorkerMustBeUnprivileged:
    case Io:
    case Json: return Code::Failed;
    }
    return Code::Failed;
}

BranchResult<request::ResolveUser> resolve_user(request::ResolveUser&& request,
                                                RootHelperState& state) {
    auto user = accounts::resolve_execution_user(*state.runner, request.username, state.resolution);
    if (!user) return ExecutorError::of(user.error());
    return response::UserResolved{std::move(*user)};
}

}  // namespace quorvane::root_helper_server
