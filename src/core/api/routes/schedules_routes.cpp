#include "core/api/frame.hpp"
#include "core/api/handlers.hpp"
#include "core/api/helper_call.hpp"
#include "core/payloads/schedules.hpp"
#include "core/validation/schedules_rules.hpp"

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
namespace helper = root_helper;
using api_error::ApiError;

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

asio::awaitable<HttpResponse> handle_schedules_list(RouteRequest request) {
    co_return respond(co_await schedules_list(request));
}

asio::awaitable<HttpResponse> handle_root_schedules_control(RouteRequest request) {
    co_return respond(co_await schedules_control(request));
}

}  // namespace quorvane::api
