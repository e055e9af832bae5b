/*
 * Serves the single storage route by passing an accepted request to the root helper and checking
 * the helper's listing before it becomes the reply. Each step hands its error straight back, so no
 * later step runs after a failure.
 */
#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/base/coroutine_definitions.hpp"
#include "core/payloads/storage_records.hpp"
#include "core/validation/storage_rules.hpp"

#include <array>
#include <span>
#include <utility>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;

// Block devices and mounted filesystems, from the root helper.
constexpr RouteSpec kStorageListRoute{Method::Post, "/v1/storage/list",
                                      protocol::capabilities::kStorageRead, false,
                                      protocol::kinds::kStorageList};

QUORVANE_BEGIN_COROUTINE_DEFINITIONS
asio::awaitable<ApiResult<HttpResponse>> storage_list(const RouteRequest& request) {
    auto accepted = accept_post<payloads::StorageListPayload>(
        request, kStorageListRoute, no_payload_check<payloads::StorageListPayload>);
    if (!accepted) co_return accepted.error();
    auto call = call_helper(request, root_helper::request::StorageList{});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    // This refers into `answer`, which stays in the coroutine frame until the reply has been
    // built; `answer` must not be moved from after this line.
    const payloads::StorageListingPayload& listing = answer->payload;
    if (auto checked = check_reply(validation::validate_storage_listing(listing)); !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kStorageListRoute.kinds.response, listing);
}

QUORVANE_END_COROUTINE_DEFINITIONS

}  // namespace

std::span<const Route> storage_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kStorageListRoute, answered<&storage_list>),
    };
    // The span points at a static array, so it stays valid after the function returns.
    return kRoutes;
}

}  // namespace quorvane::api
