/*
 * Lists the network state or makes one change to it, and shrinks the answer until it fits one
 * frame. The two request handlers build a NetworkSystem on the helper's runner and pass it, with
 * the frame limit, to the _with functions that do the work. Those wrap the result in a
 * RootHelperResponse first, because fit_network_listing measures the encoded response while it
 * cuts the listing inside it.
 */
#include "core/root_helper_server/operations/network_rows.hpp"

#include "core/network/control.hpp"
#include "core/network/listing.hpp"
#include "core/root_helper/wire_frame.hpp"
#include "core/root_helper_server/frame_fit.hpp"

#include <utility>

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::encode_response;
using root_helper::kMaxFrameBody;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperResponse;

namespace {

network::NetworkSystem helper_system(RootHelperState& state) {
    return network::NetworkSystem{*state.runner};
}

}  // namespace

// The listing must be the one held inside the response, since the cuts go through one reference
// and the measuring through the other; a separate copy would never make the response smaller. Say
// the limit is 1000 bytes and the answer takes 1200, or 1100 without listeners and 900 without
// routes as well: the listeners end up empty, the routes keep their longest fitting beginning and
// the interfaces stay whole.
bool fit_network_listing(RootHelperResponse& response, payloads::NetworkListingPayload& listing,
                         std::size_t limit) {
    auto size = [&] { return encode_response(response).size(); };
    if (size() <= limit) return true;
    // Set before any cut is measured, so the sizes below are those of the answer as it will be
    // sent.
    listing.truncated = true;
    // Each list in turn: the longest beginning that fits with the later lists still whole.
    auto cut = [&](auto& list) {
        // The full list is kept aside because each trial rebuilds the visible list from its first
        // n entries, and a later trial may need more of them than the last one.
        auto all = std::move(list);
        auto size_with = [&](std::size_t n) {
            list.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
            return size();
        };
        // The search may end on a trial of another length, so this last call puts the chosen
        // beginning in place. It also measures again, because even an empty list can leave the
        // response over the limit.
        return size_with(fitting_prefix(all.size(), size_with, limit)) <= limit;
    };
    if (cut(listing.listeners)) return true;
    if (cut(listing.routes)) return true;
    return cut(listing.interfaces);
}

ExecutorError ExecutorError::of(const network::NetworkError& error) noexcept {
    return {ExecutorErrorKind::Network, failure_code(error.kind())};
}

// A bad request gets Invalid; trouble with running the command or using its output gets Failed.
RootHelperFailureCode failure_code(network::NetworkErrorKind kind) noexcept {
    using enum network::NetworkErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case Validation:
    case MissingParameter: return Code::Invalid;
    case CommandFailed:
    case OutputTooLarge:
    case InvalidJson:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

BranchResult<request::NetworkList> list_network_with(network::NetworkSystem& system,
                                                     std::size_t frame_limit) {
    auto listing = network::list_network(system);
    if (!listing) return ExecutorError::of(listing.error());
    RootHelperResponse response{response::NetworkListing{std::move(*listing)}};
    // Refers to the payload inside the variant, so the response must not be given another value
    // while this is in use.
    auto& held = std::get<response::NetworkListing>(response).payload;
    if (!fit_network_listing(response, held, frame_limit)) {
        // There is no NetworkError to translate when the listing cannot be made to fit, so the
        // error is built by hand.
        return ExecutorError{ExecutorErrorKind::Network, RootHelperFailureCode::Failed};
    }
    return std::get<response::NetworkListing>(std::move(response));
}

BranchResult<request::NetworkControl> control_network_with(
    network::NetworkSystem& system, payloads::NetworkControlPayload&& request,
    std::size_t frame_limit) {
    auto controlled = network::control_network(system, request);
    if (!controlled) return ExecutorError::of(controlled.error());
    RootHelperResponse response{response::NetworkControlled{std::move(*controlled)}};
    auto& held = std::get<response::NetworkControlled>(response).payload.listing;
    // By now control_network has already succeeded, so a Failed answer from this branch does not
    // mean that the change was refused.
    if (!fit_network_listing(response, held, frame_limit)) {
        return ExecutorError{ExecutorErrorKind::Network, RootHelperFailureCode::Failed};
    }
    return std::get<response::NetworkControlled>(std::move(response));
}

BranchResult<request::NetworkList> list_network(request::NetworkList&&, RootHelperState& state) {
    auto system = helper_system(state);
    return list_network_with(system, kMaxFrameBody);
}

BranchResult<request::NetworkControl> control_network(request::NetworkControl&& request,
                                                      RootHelperState& state) {
    auto system = helper_system(state);
    return control_network_with(system, std::move(request.request), kMaxFrameBody);
}

}  // namespace quorvane::root_helper_server
