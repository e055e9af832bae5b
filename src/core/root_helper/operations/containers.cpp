/*
 * Lists containers through the command line with the helper's runner and container state, then
 * turns the listing, or its error, into the helper's answer.
 */
#include "core/root_helper/operations/containers.hpp"

#include "core/containers/inventory.hpp"
#include "core/root_helper/frame_fit.hpp"

#include <utility>

namespace quorvane::root_helper {

RootHelperResponse containers_answer(payloads::ContainersListingPayload listing,
                                     std::size_t limit) {
    RootHelperResponse answer = response::ContainersListing{std::move(listing)};
    // Measures the whole encoded answer, not just the listing; a size equal to the limit still
    // passes, and a larger one is replaced by a failure, never truncated.
    if (encoded_size(answer) > limit) return failure(RootHelperFailureCode::Failed);
    return answer;
}

BranchResult list_root_containers(request::RootContainersList&&, RootHelperState& state) {
    auto listing = containers::list_containers_via_cli(*state.runner, state.containers);
    if (!listing) return ExecutorError::of(listing.error());
    return containers_answer(std::move(*listing));
}

}  // namespace quorvane::root_helper
