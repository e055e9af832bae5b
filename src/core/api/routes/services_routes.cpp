#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/payloads/logs_records.hpp"
#include "core/payloads/services_records.hpp"
#include "core/services/listing.hpp"
#include "core/validation/logs_rules.hpp"
#include "core/validation/services_rules.hpp"

#include <array>
#include <span>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;

validation::Result<> check_control(const payloads::ServiceControlPayload& payload) {
    return validation::check_service_name(payload.name);
}

// Every service unit, listed by the daemon itself on the blocking pool.
constexpr RouteSpec kServicesListRoute{Method::Post, "/v1/services/list",
                                       protocol::capabilities::kServicesRead, false,
                                       protocol::kinds::kServicesList};

asio::awaitable<ApiResult<HttpResponse>> services_list(const RouteRequest& request) {
    // The request has no fields: any object is accepted and its members ignored.
    auto accepted = accept_post<payloads::ServicesListPayload>(
        request, kServicesListRoute, no_payload_check<payloads::ServicesListPayload>);
    if (!accepted) co_return accepted.error();
    // The listing waits for systemctl (each run bounded), so it runs on the blocking pool; its
    // runs go through the context's runner.
    auto job = [&tools = request.context.tools] { return services::list_services(*tools.runner); };
    auto listing = co_await run_blocking(request, std::move(job));
    if (!listing) co_return listing.error();
    // The listing rule was applied where the listing was made; a listing that broke it is
    // systemd's invalid data.
    if (!*listing) co_return ApiError::services(std::move(*listing).error());
    co_return protocol::reply(kServicesListRoute.kinds.response, **listing);
}

// One unit started, stopped, restarted, enabled or disabled by the root helper, answered with
// the unit as systemd shows it afterwards.
constexpr RouteSpec kRootServicesControlRoute{Method::Post, "/v1/root-services/control",
                                              protocol::capabilities::kServicesControl, true,
                                              protocol::kinds::kServicesControl};

asio::awaitable<ApiResult<HttpResponse>> services_control(const RouteRequest& request) {
    auto accepted = accept_post<payloads::ServiceControlPayload>(request, kRootServicesControlRoute,
                                                                 check_control);
    if (!accepted) co_return accepted.error();
    auto& payload = accepted->payload;
    auto call = call_helper(
        request, root_helper::request::ServiceControl{std::move(payload.name), payload.action});
    auto controlled = co_await std::move(call);
    if (!controlled) co_return ApiError::root_helper(std::move(controlled).error());
    if (auto checked = check_reply(validation::validate_service_unit(controlled->payload.service));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kRootServicesControlRoute.kinds.response, controlled->payload);
}

// The newest journal entries of a window, read by the root helper.
constexpr RouteSpec kLogsQueryRoute{Method::Post, "/v1/logs/query",
                                    protocol::capabilities::kLogsRead, false,
                                    protocol::kinds::kLogsQuery};

asio::awaitable<ApiResult<HttpResponse>> logs_query(const RouteRequest& request) {
    auto accepted = accept_post<payloads::LogsQueryPayload>(request, kLogsQueryRoute,
                                                            validation::validate_logs_query);
    if (!accepted) co_return accepted.error();
    auto call = call_helper(request, root_helper::request::LogsQuery{std::move(accepted->payload)});
    auto listing = co_await std::move(call);
    if (!listing) co_return ApiError::root_helper(std::move(listing).error());
    if (auto checked = check_reply(validation::validate_logs_listing(listing->payload.entries));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kLogsQueryRoute.kinds.response, listing->payload);
}

}  // namespace

std::span<const Route> services_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kServicesListRoute, answered<&services_list>),
        bind_route(kRootServicesControlRoute, answered<&services_control>),
        bind_route(kLogsQueryRoute, answered<&logs_query>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
