// The three desktop routes. All desktop work is the root helper's: the handlers decide who may
// ask, check the request, forward it with the caller's identity and pass the answer back.

#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/payloads/desktop_records.hpp"
#include "core/validation/desktop_rules.hpp"
#include "core/validation/shared_rules.hpp"

#include <array>
#include <span>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;

// kDesktopView, or else both kTerminalPty and kUserContext, as the record the authentication
// read grants them.
ApiResult<void> require_desktop_view(const Caller& caller) {
    namespace capabilities = protocol::capabilities;
    if (caller.grants(capabilities::kDesktopView) ||
        (caller.grants(capabilities::kTerminalPty) && caller.grants(capabilities::kUserContext))) {
        return {};
    }
    return ApiError::capability_not_granted();
}

validation::Result<> check_status_query(const payloads::DesktopStatusQueryPayload& payload) {
    return validation::check_username(payload.execution_user);
}

// A login user's desktop status, from the root helper. The route has no capability of its own
// at authentication: its rule comes after it.
constexpr RouteSpec kDesktopStatusRoute{Method::Post, "/v1/desktop/status", std::nullopt, false,
                                        protocol::kinds::kDesktopStatus};

asio::awaitable<ApiResult<HttpResponse>> desktop_status(const RouteRequest& request) {
    auto caller = authenticate_route(request, kDesktopStatusRoute);
    if (!caller) co_return caller.error();
    // Before the body is read: a caller without the rule learns nothing about its body.
    if (auto allowed = require_desktop_view(*caller); !allowed) {
        co_return allowed.error();
    }
    auto envelope = protocol::read_request<payloads::DesktopStatusQueryPayload>(
        request.body, kDesktopStatusRoute.kinds.request);
    if (!envelope) co_return ApiError::validation(std::move(envelope).error());
    if (auto checked = check_status_query(envelope->payload); !checked) {
        co_return ApiError::validation(std::move(checked).error());
    }
    auto call = call_helper(
        request, root_helper::request::DesktopStatus{request.context.device_id,
                                                     std::move(envelope->payload.execution_user)});
    auto status = co_await std::move(call);
    if (!status) co_return ApiError::root_helper(std::move(status).error());
    co_return protocol::reply(kDesktopStatusRoute.kinds.response, status->payload);
}

// A session host started as the user by the root helper.
constexpr RouteSpec kDesktopStartRoute{Method::Post, "/v1/desktop/start",
                                       protocol::capabilities::kDesktopControl, false,
                                       protocol::kinds::kDesktopStart};

asio::awaitable<ApiResult<HttpResponse>> desktop_start(const RouteRequest& request) {
    auto accepted = accept_post<payloads::DesktopStartPayload>(request, kDesktopStartRoute,
                                                               validation::validate_desktop_start);
    if (!accepted) co_return accepted.error();
    auto call = call_helper(request, root_helper::request::DesktopStart{
                                         accepted->credential_id, std::move(accepted->payload)});
    auto started = co_await std::move(call);
    if (!started) co_return ApiError::root_helper(std::move(started).error());
    co_return protocol::reply(kDesktopStartRoute.kinds.response, started->payload);
}

// The host of the caller's session ended by the root helper.
constexpr RouteSpec kDesktopStopRoute{Method::Post, "/v1/desktop/stop",
                                      protocol::capabilities::kDesktopControl, false,
                                      protocol::kinds::kDesktopStop};

asio::awaitable<ApiResult<HttpResponse>> desktop_stop(const RouteRequest& request) {
    auto accepted = accept_post<payloads::DesktopStopPayload>(
        request, kDesktopStopRoute, no_payload_check<payloads::DesktopStopPayload>);
    if (!accepted) co_return accepted.error();
    auto call = call_helper(
        request, root_helper::request::DesktopStop{accepted->credential_id, accepted->payload});
    auto stopped = co_await std::move(call);
    if (!stopped) co_return ApiError::root_helper(std::move(stopped).error());
    co_return protocol::reply(kDesktopStopRoute.kinds.response,
                              payloads::DesktopStoppedPayload{stopped->payload.session_id});
}

}  // namespace

std::span<const Route> desktop_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kDesktopStatusRoute, answered<&desktop_status>),
        bind_route(kDesktopStartRoute, answered<&desktop_start>),
        bind_route(kDesktopStopRoute, answered<&desktop_stop>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
