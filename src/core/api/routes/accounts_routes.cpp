/*
 * Serves three POST routes that read or change accounts, leaving the account work itself to the
 * root helper. Each handler takes the same path: accept_post authenticates and parses, call_helper
 * forwards a typed request, the helper's listing or keys are validated, and protocol::reply wraps
 * the payload in the route's response kind. A failure at any step returns its ApiError at once,
 * and answered<> turns it into the HTTP answer. Each RouteSpec is used both by its handler and by
 * accounts_routes, so the path that is bound is also the path that is authenticated.
 */
#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/payloads/accounts_records.hpp"
#include "core/validation/accounts_rules.hpp"
#include "core/validation/shared_rules.hpp"

#include <array>
#include <span>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
namespace response = root_helper::response;
namespace request = root_helper::request;
using api_error::ApiError;

// Runs inside accept_post, once authentication has passed and the Envelope has been read, so a bad
// name is answered as a validation error and never reaches the helper.
validation::Result<> check_query(const payloads::AuthorizedKeysQueryPayload& query) {
    return validation::check_username(query.username);
}

// Every account and group, from the root helper.
constexpr RouteSpec kAccountsListRoute{Method::Post, "/v1/accounts/list",
                                       protocol::capabilities::kAccountsRead, false,
                                       protocol::kinds::kAccountsList};

asio::awaitable<ApiResult<HttpResponse>> accounts_list(const RouteRequest& request) {
    auto accepted = accept_post<payloads::AccountsListPayload>(
        request, kAccountsListRoute, no_payload_check<payloads::AccountsListPayload>);
    if (!accepted) co_return accepted.error();
    auto call = call_helper(request, request::AccountsList{});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    // The helper's answer is held to the listing rules before it is serialized. check_reply turns
    // a broken rule into the same validation error that a malformed request gets, not into a
    // root_helper error.
    if (auto checked = check_reply(validation::validate_accounts_listing(answer->payload));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kAccountsListRoute.kinds.response, answer->payload);
}

// One user's authorized SSH keys, from the root helper.
constexpr RouteSpec kAccountsAuthorizedKeysRoute{Method::Post, "/v1/accounts/authorized-keys",
                                                 protocol::capabilities::kAccountsRead, false,
                                                 protocol::kinds::kAccountsAuthorizedKeys};

asio::awaitable<ApiResult<HttpResponse>> authorized_keys(const RouteRequest& request) {
    auto accepted = accept_post<payloads::AuthorizedKeysQueryPayload>(
        request, kAccountsAuthorizedKeysRoute, check_query);
    if (!accepted) co_return accepted.error();
    // The name is moved out of the accepted payload, so accepted->payload.username must not be
    // read below this point.
    auto call =
        call_helper(request, request::AuthorizedKeys{std::move(accepted->payload.username)});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    if (auto checked = check_reply(validation::validate_authorized_keys(answer->payload));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kAccountsAuthorizedKeysRoute.kinds.response, answer->payload);
}

// One account action in the root helper, answered with the listing taken after it. Account
// changes run as root, so the route asks for the root-terminal capability as well, before the
// body is read.
constexpr RouteSpec kRootAccountsControlRoute{Method::Post, "/v1/root-accounts/control",
                                              protocol::capabilities::kAccountsManage, true,
                                              protocol::kinds::kAccountsControl};

asio::awaitable<ApiResult<HttpResponse>> accounts_control(const RouteRequest& request) {
    auto accepted = accept_post<payloads::AccountControlPayload>(
        request, kRootAccountsControlRoute, validation::validate_account_control);
    if (!accepted) co_return accepted.error();
    // The payload, its password included, goes to the helper only; the answer carries the
    // action and the listing and nothing else of the request.
    auto call = call_helper(request, request::AccountControl{std::move(accepted->payload)});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    // The listing is one member of this answer, not the whole payload as in accounts_list. The
    // helper has already reported success here, so an error from this check does not mean that the
    // account action was not carried out.
    if (auto checked = check_reply(validation::validate_accounts_listing(answer->payload.listing));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kRootAccountsControlRoute.kinds.response, answer->payload);
}

}  // namespace

// The array has static storage, so the returned span stays valid after the call. route_table()
// copies these entries in this order.
std::span<const Route> accounts_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kAccountsListRoute, answered<&accounts_list>),
        bind_route(kAccountsAuthorizedKeysRoute, answered<&authorized_keys>),
        bind_route(kRootAccountsControlRoute, answered<&accounts_control>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
