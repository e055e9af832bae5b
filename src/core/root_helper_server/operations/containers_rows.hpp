#pragma once

#include "core/root_helper/wire_frame.hpp"
#include "core/root_helper_server/executor.hpp"

#include <cstddef>

namespace quorvane::root_helper_server {

// The container inventory as root.
BranchResult<root_helper::request::RootContainersList> list_root_containers(
    root_helper::request::RootContainersList&& request, RootHelperState& state);

// A login user's own containers, listed by a worker started as that user. Resolution and
// exchange errors answer by the worker error table; any answer but a listing is "failed", never
// the worker's own code.
BranchResult<root_helper::request::ContainersList> list_user_containers(
    root_helper::request::ContainersList&& request, RootHelperState& state);

// The answer of a finished root listing. The listing cannot be cut to fit like the other
// listings (it has no `truncated` flag, and one beyond its bounds is refused whole), so an answer
// over the frame bound is `failure` "failed" rather than a connection closed without one.
Answered<root_helper::response::ContainersListing> containers_answer(
    payloads::ContainersListingPayload listing, std::size_t limit = root_helper::kMaxFrameBody);

}  // namespace quorvane::root_helper_server
