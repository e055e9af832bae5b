/*
 * Serves the single user lookup route by checking the login name, asking the root helper for its
 * account record and replying with that record. An error at any step is returned at once, so the
 * helper is never asked about a name that failed its check.
 */
#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/base/coroutine_definitions.hpp"
#include "core/payloads/users_records.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/users_rules.hpp"

#include <array>
#include <span>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;

// Adapts the plain username check to the whole-payload form in which `accept_post` takes its
// validator.
validation::Result<> check_resolve(const payloads::UserResolvePayload& payload) {
    return validation::check_username(payload.username);
}

// A login name's account record, looked up by the root helper.
constexpr RouteSpec kUsersResolveRoute{Method::Post, "/v1/users/resolve",
                                       protocol::capabilities::kUserContext, false,
                                       protocol::kinds::kUserResolve};

QUORVANE_BEGIN_COROUTINE_DEFINITIONS
asio::awaitable<ApiResult<HttpResponse>> users_resolve(const RouteRequest& request) {
    auto accepted =
        accept_post<payloads::UserResolvePayload>(request, kUsersResolveRoute, check_resolve);
    if (!accepted) co_return accepted.error();
    // The name is moved out of the accepted payload, so `accepted->payload.username` must not be
    // read after this.
    auto call = call_helper(
        request, root_helper::request::ResolveUser{std::move(accepted->payload.username)});
    auto resolved = co_await std::move(call);
    if (!resolved) co_return ApiError::root_helper(std::move(resolved).error());
    // The helper's record is checked again before a client sees it.
    if (auto checked = check_reply(validation::validate_resolved_user(resolved->user)); !checked) {
        co_return checked.error();
    }
    // Only the `user` part of the helper's answer is sent, the same part that was just checked.
    co_return protocol::reply(kUsersResolveRoute.kinds.response, resolved->user);
}

QUORVANE_END_COROUTINE_DEFINITIONS

}  // namespace

std::span<const Route> users_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kUsersResolveRoute, answered<&users_resolve>),
    };
    // The array is static, so the returned span does not dangle.
    return kRoutes;
}

}  // namespace quorvane::api
