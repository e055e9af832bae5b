#pragma once

// The daemon's side of the helper protocol. Every privileged operation is one call: a new
// connection to the helper's socket, one request frame, one response frame, closed. No pool, no
// cache, no retry. Connecting and writing are bounded; waiting for the answer is not, since an
// operation such as a package action may run for a long time. Dropping a pending call closes
// its connection.

#include "core/root_helper/request.hpp"
#include "core/root_helper/response.hpp"
#include "core/root_helper/root_helper_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <utility>
#include <variant>

namespace quorvane::root_helper {

struct ClientBounds {
    // Connecting, pending error included: past it the call is `Unavailable`.
    std::chrono::milliseconds connect{5'000};
    // Writing the whole request frame: past it the call is `Io`.
    std::chrono::milliseconds write{5'000};
};

// One exchange with the helper listening at `socket_path`: connect (`Unavailable`), encode,
// refuse a body over the frame limit (`FrameTooLarge`, nothing written), write (`Io`), read the
// answer (`Io` for a connection closed without one, `FrameTooLarge` for a length out of range)
// and decode it (`Decode` with the decoder's message).
boost::asio::awaitable<Result<RootHelperResponse>> send_request(std::filesystem::path socket_path,
                                                                RootHelperRequest request,
                                                                ClientBounds bounds = {});

// The rule for every answer: the expected alternative is the value; `failure` becomes the kind
// of its code; any other alternative is `Failed`, released unread.
template <class Answer>
Result<Answer> expect(Result<RootHelperResponse> received) {
    if (!received) return received.error();
    if (auto* answer = std::get_if<Answer>(&*received)) return std::move(*answer);
    if (auto* failed = std::get_if<response::Failure>(&*received)) {
        return RootHelperError{error_kind_for(failed->code)};
    }
    return RootHelperErrorKind::Failed;
}

// One exchange whose answer must be `Answer`, e.g.
//   auto sent = exchange<response::ProcessesListing>(path, request::ProcessesList{});
//   auto listing = co_await std::move(sent);
// The routes' calls take the answer from the request (api::call_helper).
template <class Answer>
boost::asio::awaitable<Result<Answer>> exchange(std::filesystem::path socket_path,
                                                RootHelperRequest request,
                                                ClientBounds bounds = {}) {
    co_return expect<Answer>(
        co_await send_request(std::move(socket_path), std::move(request), bounds));
}

}  // namespace quorvane::root_helper
