#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/payloads/schedules_records.hpp"
#include "core/validation/schedules_rules.hpp"

#include <array>
#include <span>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
namespace helper = root_helper;
using api_error::ApiError;

// Every timer and cron entry, as the root helper lists them.
constexpr RouteSpec kSchedulesListRoute{Method::Post, "/v1/schedules/list",
                                        protocol::capabilities::kSchedulesRead, false,
                                        protocol::kinds::kSchedulesList};

asio::awaitable<ApiResult<HttpResponse>> schedules_list(const RouteRequest& request) {
    auto accepted = accept_post<payloads::SchedulesListPayload>(
        request, kSchedulesListRoute, no_payload_check<payloads::SchedulesListPayload>);
    if (!accepted) co_return accepted.error();
    auto call = call_helper(request, helper::request::SchedulesList{});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    if (auto checked = check_reply(validation::validate_schedules_listing(answer->payload.tasks));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kSchedulesListRoute.kinds.response, answer->payload);
}

// One change made by the root helper, with the new listing. A change runs as root:
// kTerminalRoot is checked again before the body is read.
constexpr RouteSpec kRootSchedulesControlRoute{Method::Post, "/v1/root-schedules/control",
                                               protocol::capabilities::kSchedulesManage, true,
                                               protocol::kinds::kSchedulesControl};

asio::awaitable<ApiResult<HttpResponse>> schedules_control(const RouteRequest& request) {
    auto accepted = accept_post<payloads::ScheduleControlPayload>(
        request, kRootSchedulesControlRoute, &validation::validate_schedule_control);
    if (!accepted) co_return accepted.error();
    // The request goes on as it was read and checked: every member, absent ones as null.
    auto call =
        call_helper(request, helper::request::ScheduleControl{std::move(accepted->payload)});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    // The change is done either way; a listing that breaks its rule is still not passed on.
    if (auto checked =
            check_reply(validation::validate_schedules_listing(answer->payload.listing.tasks));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kRootSchedulesControlRoute.kinds.response, answer->payload);
}

}  // namespace

std::span<const Route> schedules_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kSchedulesListRoute, answered<&schedules_list>),
        bind_route(kRootSchedulesControlRoute, answered<&schedules_control>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
