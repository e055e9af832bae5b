/*
 * Lists containers either as root, directly through the state's runner, or as a login user,
 * through a worker process. Both paths end in the same size check, which passes the listing on
 * whole or replaces it with a failure. Errors from the inventory, from user resolution and from
 * the worker are turned into executor errors before they leave.
 */
#include "core/root_helper_server/operations/containers_rows.hpp"

#include "core/containers/inventory.hpp"
#include "core/root_helper_server/frame_fit.hpp"
#include "core/root_helper_server/operations/user_files_rows.hpp"

#include <utility>
#include <variant>

namespace quorvane::root_helper_server {

namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperResponse;

Answered<response::ContainersListing> containers_answer(payloads::ContainersListingPayload listing,
                                                        std::size_t limit) {
    RootHelperResponse answer = response::ContainersListing{std::move(listing)};
    // The whole response is measured, wrapper included; one exactly at the limit still passes.
    if (encoded_size(answer) > limit) {
        return ExecutorError{ExecutorErrorKind::Containers, RootHelperFailureCode::Failed};
    }
    // The variant was filled with this alternative above, so the get cannot throw.
    return std::get<response::ContainersListing>(std::move(answer));
}

ExecutorError ExecutorError::of(const containers::ContainerError& error) noexcept {
    return {ExecutorErrorKind::Containers, failure_code(error.kind())};
}

// Several kinds share a code: a failed command, oversized output and an I/O error all answer
// Failed, so the client cannot tell them apart.
RootHelperFailureCode failure_code(containers::ContainerErrorKind kind) noexcept {
    using enum containers::ContainerErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case NoEngine: return Code::NotFound;
    case CommandFailed: return Code::Failed;
    case InvalidOutput: return Code::Invalid;
    case OutputTooLarge: return Code::Failed;
    case Validation: return Code::Invalid;
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

BranchResult<request::RootContainersList> list_root_containers(request::RootContainersList&&,
                                                               RootHelperState& state) {
    auto listing = containers::list_containers_via_cli(*state.runner, state.containers);
    if (!listing) return ExecutorError::of(listing.error());
    return containers_answer(std::move(*listing));
}

BranchResult<request::ContainersList> list_user_containers(request::ContainersList&& request,
                                                           RootHelperState& state) {
    // The two callables in this value refer to the state, so it must not outlive it.
    const auto run = worker_run(state, state.worker.operation_limit);
    auto user = run.resolve(request.execution_user);
    // A name that does not resolve ends the request before a worker is started.
    if (!user) return ExecutorError::of(user.error());
    auto answer = run.call(*user, user_worker::request::ContainersList{});
    if (!answer) {
        // The worker's refusal is "failed" whatever its code: the worker has no other for an
        // inventory it could not take.
        const user_worker::CallError error = answer.error();
        if (const auto* failed = std::get_if<user_worker::UserWorkerError>(&error)) {
            return ExecutorError::of(*failed);
        }
        // Reached when the call error holds anything other than a worker error.
        return ExecutorError{ExecutorErrorKind::Worker, RootHelperFailureCode::Failed};
    }
    return containers_answer(std::move(answer->listing));
}

}  // namespace quorvane::root_helper_server
