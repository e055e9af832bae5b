#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/base/coroutine_definitions.hpp"
#include "core/payloads/processes_records.hpp"
#include "core/validation/processes_rules.hpp"

#include <array>
#include <span>
#include <utility>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;
using validation::ValidationError;

// Both halves of a process identity are needed: a pid alone may name a later process.
validation::Result<> check_identity(std::uint32_t pid, std::uint64_t start_time_ticks) {
    if (pid == 0 || start_time_ticks == 0) {
        return ValidationError::invalid_field("processes.control.identity");
    }
    return {};
}

// The machine's processes as the root helper lists them.
constexpr RouteSpec kProcessesListRoute{Method::Post, "/v1/processes/list",
                                        protocol::capabilities::kProcessesRead, false,
                                        protocol::kinds::kProcessesList};

QUORVANE_BEGIN_COROUTINE_DEFINITIONS
asio::awaitable<ApiResult<HttpResponse>> processes_list(const RouteRequest& request) {
    auto accepted = accept_post<payloads::ProcessesListPayload>(
        request, kProcessesListRoute, no_payload_check<payloads::ProcessesListPayload>);
    if (!accepted) co_return accepted.error();
    auto call = call_helper(request, root_helper::request::ProcessesList{});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    const payloads::ProcessesListingPayload& listing = answer->payload;
    if (auto checked = check_reply(validation::validate_processes_listing(listing.processes));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kProcessesListRoute.kinds.response, listing);
}

// SIGTERM or SIGKILL to the process of one (pid, start time).
constexpr RouteSpec kRootProcessesControlRoute{Method::Post, "/v1/root-processes/control",
                                               protocol::capabilities::kProcessesControl, true,
                                               protocol::kinds::kProcessesControl};

asio::awaitable<ApiResult<HttpResponse>> root_processes_control(const RouteRequest& request) {
    auto accepted = accept_post<payloads::ProcessControlPayload>(
        request, kRootProcessesControlRoute, [](const payloads::ProcessControlPayload& control) {
            return check_identity(control.pid, control.start_time_ticks);
        });
    if (!accepted) co_return accepted.error();
    const auto& control = accepted->payload;
    auto call = call_helper(request, root_helper::request::ProcessControl{
                                         control.pid, control.start_time_ticks, control.action});
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    const payloads::ProcessControlledPayload& done = answer->payload;
    if (auto checked = check_reply(check_identity(done.pid, done.start_time_ticks)); !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kRootProcessesControlRoute.kinds.response, done);
}

QUORVANE_END_COROUTINE_DEFINITIONS

}  // namespace

std::span<const Route> processes_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kProcessesListRoute, answered<&processes_list>),
        bind_route(kRootProcessesControlRoute, answered<&root_processes_control>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
