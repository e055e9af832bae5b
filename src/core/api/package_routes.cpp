/*
 * Serves the package endpoints: a query answered through the root helper, and a three-step flow
 * that prepares an action, confirms it and reports on the job it started. Each handler passes the
 * request through `accept_post`, does its one operation and turns a failure into an `ApiError`.
 * The three action steps share the context's package job table and give it the caller's credential
 * id. What one step returns feeds the next: the confirmation from `prepare` goes to `confirm`, and
 * the job id from there goes to `job`.
 */
#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/package_jobs/package_job_table.hpp"
#include "core/payloads/packages_records.hpp"
#include "core/validation/packages_rules.hpp"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <span>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;

// Installed packages, updates or search hits, from the root helper.
constexpr RouteSpec kPackagesQueryRoute{Method::Post, "/v1/packages/query",
                                        protocol::capabilities::kPackagesRead, false,
                                        protocol::kinds::kPackagesQuery};

// The request is held by reference, so it has to stay alive until the coroutine has run.
asio::awaitable<ApiResult<HttpResponse>> packages_query(const RouteRequest& request) {
    auto accepted = accept_post<payloads::PackagesQueryPayload>(
        request, kPackagesQueryRoute, validation::validate_packages_query);
    if (!accepted) co_return accepted.error();
    // Every root-helper error of this route, the round trip's own included, speaks of packages.
    auto call =
        call_helper(request, root_helper::request::PackagesQuery{std::move(accepted->payload)});
    auto listing = co_await std::move(call);
    if (!listing) co_return ApiError::packages(std::move(listing).error());
    // The helper's listing is validated before it is passed on, so an answer that arrives intact
    // but breaks the packages rules ends as an error instead of a success reply.
    if (auto checked = check_reply(validation::validate_packages_listing(listing->payload));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kPackagesQueryRoute.kinds.response, listing->payload);
}

// A confirmation of a package action, valid for 60 s.
constexpr RouteSpec kRootPackagesPrepareRoute{Method::Post, "/v1/root-packages/prepare",
                                              protocol::capabilities::kPackagesManage, true,
                                              protocol::kinds::kPackagesAction};

// A plain function, not a coroutine: the table is asked in place and nothing is awaited.
ApiResult<HttpResponse> prepare(const RouteRequest& request) {
    auto accepted = accept_post<payloads::PackageActionPayload>(
        request, kRootPackagesPrepareRoute, validation::validate_package_action);
    if (!accepted) return accepted.error();
    auto prepared = package_jobs::prepare_action(*request.context.tables.package_jobs,
                                                 accepted->credential_id, accepted->payload);
    if (!prepared) return ApiError::package_action(std::move(prepared).error());
    if (auto checked = check_reply(validation::validate_package_action_request(*prepared));
        !checked) {
        return checked.error();
    }
    return protocol::reply(kRootPackagesPrepareRoute.kinds.response, *prepared);
}

// Starts the confirmed action as the one package job.
constexpr RouteSpec kRootPackagesConfirmRoute{Method::Post, "/v1/root-packages/confirm",
                                              protocol::capabilities::kPackagesManage, true,
                                              protocol::kinds::kPackagesActionConfirm};

asio::awaitable<ApiResult<HttpResponse>> confirm(const RouteRequest& request) {
    // No validator of its own runs on this payload. Whether the confirmation id holds for this
    // credential is left to `confirm_action`, whose refusal comes back as a package action error.
    auto accepted = accept_post<payloads::PackageActionConfirmPayload>(
        request, kRootPackagesConfirmRoute,
        no_payload_check<payloads::PackageActionConfirmPayload>);
    if (!accepted) co_return accepted.error();
    // The job task runs on this request's executor, detached from it.
    const auto executor = co_await asio::this_coro::executor;
    // The table goes in as the handle the context holds, whereas `prepare` and `job` pass what it
    // points to. The reply carries the job id and not the outcome, which the client asks for
    // through the job route.
    auto job_id =
        package_jobs::confirm_action(request.context.tables.package_jobs, accepted->credential_id,
                                     accepted->payload.confirmation_id, executor);
    if (!job_id) co_return ApiError::package_action(std::move(job_id).error());
    co_return protocol::reply(kRootPackagesConfirmRoute.kinds.response,
                              payloads::PackageActionStartedPayload{*job_id});
}

// The state of one of the caller's package jobs.
constexpr RouteSpec kRootPackagesJobRoute{Method::Post, "/v1/root-packages/job",
                                          protocol::capabilities::kPackagesManage, true,
                                          protocol::kinds::kPackagesJobQuery};

ApiResult<HttpResponse> job(const RouteRequest& request) {
    auto accepted = accept_post<payloads::PackageJobQueryPayload>(
        request, kRootPackagesJobRoute, no_payload_check<payloads::PackageJobQueryPayload>);
    if (!accepted) return accepted.error();
    auto found = package_jobs::query_job(*request.context.tables.package_jobs,
                                         accepted->credential_id, accepted->payload.job_id);
    if (!found) return ApiError::package_action(std::move(found).error());
    // A failed lookup has already returned, so a success reply carries a job state that has passed
    // this check.
    if (auto checked = check_reply(validation::validate_package_job(*found)); !checked) {
        return checked.error();
    }
    return protocol::reply(kRootPackagesJobRoute.kinds.response, *found);
}

}  // namespace

std::span<const Route> package_routes() noexcept {
    // Static storage is required: the returned span only points at the array, which would
    // otherwise be gone on return. `answered` adapts both handler shapes, the coroutines
    // `packages_query` and `confirm` and the plain functions `prepare` and `job`.
    static constexpr std::array kRoutes{
        bind_route(kPackagesQueryRoute, answered<&packages_query>),
        bind_route(kRootPackagesPrepareRoute, answered<&prepare>),
        bind_route(kRootPackagesConfirmRoute, answered<&confirm>),
        bind_route(kRootPackagesJobRoute, answered<&job>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
