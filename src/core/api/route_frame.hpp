#pragma once

#include "core/api/authenticate.hpp"
#include "core/api/route_spec.hpp"
#include "core/api/router.hpp"
#include "core/api_error/api_error.hpp"
#include "core/base/blocking.hpp"
#include "core/base/coroutine_definitions.hpp"
#include "core/base/json/writer.hpp"
#include "core/base/uuid.hpp"
#include "core/protocol/envelope.hpp"
#include "core/protocol/message_kinds.hpp"
#include "core/validation/validation_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// The frame every signed route handler follows: authenticate with the route's own method and
// path, re-check kTerminalRoot where the route says so, read the Envelope (version, then
// kind), apply the payload rule, do the work, check the reply and answer; every failure becomes
// the failure Envelope of its ApiError.
namespace quorvane::api {

// Authentication, then the kTerminalRoot re-check of the routes that have it. A GET route
// signs the empty body whatever the request carried.
ApiResult<Caller> authenticate_route(const RouteRequest& request, const RouteSpec& route);

// The caller (its credential id and what its record granted) and the checked payload.
template <class P>
struct Accepted : Caller {
    P payload;
};

// A payload rule that checks nothing.
inline validation::Result<> no_payload_check(const auto&) {
    return {};
}

// The steps of a POST route before its work: authentication (and the re-check) before the body
// is parsed, then the Envelope with its version and kind, then the payload rule.
template <class P, class Check>
ApiResult<Accepted<P>> accept_post(const RouteRequest& request, const RouteSpec& route,
                                   Check&& check) {
    auto caller = authenticate_route(request, route);
    if (!caller) return caller.error();
    auto envelope = protocol::read_request<P>(request.body, route.kinds.request);
    if (!envelope) return api_error::ApiError::validation(std::move(envelope).error());
    if (auto checked = std::invoke(check, std::as_const(envelope->payload)); !checked) {
        return api_error::ApiError::validation(std::move(checked).error());
    }
    return Accepted<P>{std::move(*caller), std::move(envelope->payload)};
}

// Further rule B: kUserContext when the payload names an execution user, granted by the record
// the authentication read.
ApiResult<void> require_user_context(const Caller& caller,
                                     const std::optional<std::string>& execution_user);

// Further rule D: an execution user is refused on routes that run as root.
ApiResult<void> refuse_execution_user(const std::optional<std::string>& execution_user);

// A reply check's failure, answered like a request check's.
inline ApiResult<void> check_reply(validation::Result<> checked) {
    if (!checked) return api_error::ApiError::validation(std::move(checked).error());
    return {};
}

// Runs blocking work on the pool. A job that ends by an exception (or never gets to run)
// is an internal state error; the work's own errors are in its result.
template <class F>
boost::asio::awaitable<ApiResult<std::invoke_result_t<F>>> run_blocking(const RouteRequest& request,
                                                                        F f) {
    using R = std::invoke_result_t<F>;
    std::optional<R> result;
    try {
        result.emplace(co_await base::on_pool(*request.blocking_pool, std::move(f)));
    } catch (const std::exception&) {
        result.reset();
    }
    if (!result) co_return api_error::ApiError::internal_state();
    co_return std::move(*result);
}

// The success reply of a payload written by hand (records that have a writer but no wire
// declaration).
template <class WritePayload>
HttpResponse reply_written(std::string_view response_kind, WritePayload&& write_payload) {
    std::string body;
    body.reserve(128);
    json::Writer out(body);
    protocol::write_reply_envelope(out, response_kind, std::forward<WritePayload>(write_payload));
    return protocol::json_response(200, std::move(body));
}

// The answer of a handler: its reply, or the failure Envelope of its error.
HttpResponse respond(ApiResult<HttpResponse> result);

// The handler of a route whose body is `Body`, for its `bind_route` line:
// `bind_route(kSpec, answered<&body>)`. The body takes the request (and, after it, the `Bound`
// constants: `answered<&open, Family::Root>` calls `open(request, Family::Root)`) and returns its
// result, at once or as an awaitable; the handler answers it with `respond`.
QUORVANE_BEGIN_COROUTINE_DEFINITIONS
template <auto Body, auto... Bound>
boost::asio::awaitable<HttpResponse> answered(RouteRequest request) {
    using Result = std::invoke_result_t<decltype(Body), const RouteRequest&, decltype(Bound)...>;
    if constexpr (std::is_same_v<Result, ApiResult<HttpResponse>>) {
        co_return respond(Body(std::as_const(request), Bound...));
    } else {
        auto body = Body(std::as_const(request), Bound...);
        co_return respond(co_await std::move(body));
    }
}
QUORVANE_END_COROUTINE_DEFINITIONS

}  // namespace quorvane::api
