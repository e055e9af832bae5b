#pragma once

#include "core/network/commands.hpp"
#include "core/root_helper_server/executor.hpp"

#include <cstddef>

namespace quorvane::root_helper_server {

// `network_list`: the listing, cut to fit one frame.
BranchResult<root_helper::request::NetworkList> list_network(
    root_helper::request::NetworkList&& request, RootHelperState& state);
// `network_control`: the one change, then the listing after it, cut to fit one frame.
BranchResult<root_helper::request::NetworkControl> control_network(
    root_helper::request::NetworkControl&& request, RootHelperState& state);

// The network operations against `system`, for the branches above and for tests that point
// them at a scripted runner; `frame_limit` is the most the encoded answer may take.
BranchResult<root_helper::request::NetworkList> list_network_with(network::NetworkSystem& system,
                                                                  std::size_t frame_limit);
BranchResult<root_helper::request::NetworkControl> control_network_with(
    network::NetworkSystem& system, payloads::NetworkControlPayload&& request,
    std::size_t frame_limit);

// Cuts the listing held by `response` from the end of its capped lists (listeners, then routes,
// then interfaces) until its encoded form takes at most `limit` bytes, and sets `truncated` when
// anything went. False when even the listing without those lists does not fit.
bool fit_network_listing(root_helper::RootHelperResponse& response,
                         payloads::NetworkListingPayload& listing, std::size_t limit);

}  // namespace quorvane::root_helper_server
