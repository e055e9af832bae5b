#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/base/coroutine_definitions.hpp"
#include "core/payloads/containers_records.hpp"
#include "core/validation/containers_rules.hpp"
#include "core/validation/shared_rules.hpp"

#include <array>
#include <span>
#include <utility>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;

validation::Result<> check_user_listing(const payloads::ContainersListPayload& payload) {
    return validation::check_username(payload.execution_user);
}

// The user-name rule first, so "Root" fails it before the root route's own rule.
validation::Result<> check_root_listing(const payloads::ContainersListPayload& payload) {
    if (auto named = validation::check_username(payload.execution_user); !named) return named;
    if (payload.execution_user != "root") {
        return validation::ValidationError::invalid_field("containers.list.execution_user");
    }
    return {};
}

// A login user's own containers, images, networks and volumes, listed as that user through the
// root helper.
constexpr RouteSpec kContainersListRoute{Method::Post, "/v1/containers/list",
                                         protocol::capabilities::kTerminalPty, false,
                                         protocol::kinds::kContainersList};

QUORVANE_BEGIN_COROUTINE_DEFINITIONS
// The helper's listing, checked again before a client sees it: a malformed answer is the
// client's 400, not a 500.
template <class Operation>
asio::awaitable<ApiResult<HttpResponse>> ask_helper(const RouteRequest& request,
                                                    Operation operation) {
    auto call = call_helper(request, std::move(operation));
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    const payloads::ContainersListingPayload& listing = answer->payload;
    if (auto checked = check_reply(validation::validate_containers_listing(listing)); !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kContainersListRoute.kinds.response, listing);
}

asio::awaitable<ApiResult<HttpResponse>> containers_list(const RouteRequest& request) {
    auto caller = authenticate_route(request, kContainersListRoute);
    if (!caller) co_return caller.error();
    // kUserContext always, before the body is looked at.
    if (auto granted = require_capability(*caller, protocol::capabilities::kUserContext);
        !granted) {
        co_return granted.error();
    }
    auto envelope = protocol::read_request<payloads::ContainersListPayload>(
        request.body, kContainersListRoute.kinds.request);
    if (!envelope) co_return ApiError::validation(std::move(envelope).error());
    if (auto checked = check_user_listing(envelope->payload); !checked) {
        co_return ApiError::validation(std::move(checked).error());
    }
    auto asked = ask_helper(
        request, root_helper::request::ContainersList{std::move(envelope->payload.execution_user)});
    co_return co_await std::move(asked);
}

// Root's containers, listed by the root helper.
constexpr RouteSpec kRootContainersListRoute{Method::Post, "/v1/root-containers/list",
                                             protocol::capabilities::kTerminalRoot, false,
                                             protocol::kinds::kContainersList};

asio::awaitable<ApiResult<HttpResponse>> root_containers_list(const RouteRequest& request) {
    auto accepted = accept_post<payloads::ContainersListPayload>(request, kRootContainersListRoute,
                                                                 check_root_listing);
    if (!accepted) co_return accepted.error();
    // The user is not sent: the helper lists what root sees.
    auto asked = ask_helper(request, root_helper::request::RootContainersList{});
    co_return co_await std::move(asked);
}

QUORVANE_END_COROUTINE_DEFINITIONS

}  // namespace

std::span<const Route> containers_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kContainersListRoute, answered<&containers_list>),
        bind_route(kRootContainersListRoute, answered<&root_containers_list>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
