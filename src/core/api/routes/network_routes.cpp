#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/base/coroutine_definitions.hpp"
#include "core/payloads/network_records.hpp"
#include "core/validation/network_rules.hpp"

#include <array>
#include <span>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;

// The helper's network listing, checked again here.
constexpr RouteSpec kNetworkListRoute{Method::Post, "/v1/network/list",
                                      protocol::capabilities::kNetworkRead, false,
                                      protocol::kinds::kNetworkList};

QUORVANE_BEGIN_COROUTINE_DEFINITIONS
asio::awaitable<ApiResult<HttpResponse>> network_list(const RouteRequest& request) {
    auto accepted = accept_post<payloads::NetworkListPayload>(
        request, kNetworkListRoute, no_payload_check<payloads::NetworkListPayload>);
    if (!accepted) co_return accepted.error();
    auto call = call_helper(request, root_helper::request::NetworkList{});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    // The helper checked the listing it built; what arrives is checked again before it is sent.
    if (auto checked = check_reply(validation::validate_network_listing(answer->payload));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kNetworkListRoute.kinds.response, answer->payload);
}

// One network change in the helper, answered with the listing after it. Changes run as root, so
// kTerminalRoot is checked too, before the body is read.
constexpr RouteSpec kRootNetworkControlRoute{Method::Post, "/v1/root-network/control",
                                             protocol::capabilities::kNetworkManage, true,
                                             protocol::kinds::kNetworkControl};

asio::awaitable<ApiResult<HttpResponse>> root_network_control(const RouteRequest& request) {
    auto accepted = accept_post<payloads::NetworkControlPayload>(
        request, kRootNetworkControlRoute, validation::validate_network_control);
    if (!accepted) co_return accepted.error();
    // The payload goes to the helper exactly as it was read.
    auto call =
        call_helper(request, root_helper::request::NetworkControl{std::move(accepted->payload)});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    // A refused listing is a failure even though the change has been made.
    if (auto checked = check_reply(validation::validate_network_listing(answer->payload.listing));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kRootNetworkControlRoute.kinds.response, answer->payload);
}

QUORVANE_END_COROUTINE_DEFINITIONS

}  // namespace

std::span<const Route> network_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kNetworkListRoute, answered<&network_list>),
        bind_route(kRootNetworkControlRoute, answered<&root_network_control>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
