#include "core/api/router.hpp"

#include <algorithm>
#include <utility>

namespace quorvane::api {
namespace {

constexpr std::string_view kBufferFailure = "Failed to buffer the request body: ";

HttpResponse empty(std::uint16_t status) {
    HttpResponse response;
    response.status = status;
    return response;
}

}  // namespace

Router::Router(const DaemonContext& context, boost::asio::thread_pool& blocking_pool)
    : Router(context, blocking_pool, route_table()) {}

Router::Router(const DaemonContext& context, boost::asio::thread_pool& blocking_pool,
               std::span<const Route> routes)
    : context_(&context), blocking_pool_(&blocking_pool) {
    // Lines without a handler are left out, so their paths answer 404 like any unknown path.
    for (const auto& route : routes) {
        if (route.handler != nullptr) routes_.push_back(route);
    }
}

boost::asio::awaitable<HttpResponse> Router::handle(HttpRequest request) const {
    const std::string_view path = request.path();
    // Matching is exact: no parameters, no case folding, no trailing-slash variants.
    const auto route = std::ranges::find(routes_, path, &Route::path);
    if (route == routes_.end()) co_return empty(404);

    const bool is_get = route->method == Method::Get;
    const bool head = is_get && request.method == "HEAD";
    if (request.method != method_text(route->method) && !head) {
        auto response = empty(405);
        response.headers.push_back({"allow", is_get ? "GET,HEAD" : "POST"});
        co_return response;
    }

    RouteRequest route_request{*context_, std::move(request.headers), {}, blocking_pool_};
    if (!is_get) {
        // Only the POST handlers collect the body, so only they refuse one that is too large.
        switch (request.body_status) {
        case BodyStatus::Complete: break;
        case BodyStatus::TooLarge:
            co_return protocol::plain_text_response(
                413, std::string(kBufferFailure) + "length limit exceeded");
        case BodyStatus::Unreadable:
            co_return protocol::plain_text_response(
                400, std::string(kBufferFailure) + request.body_error);
        }
        if (request.body.size() > kBodyLimit) {
            co_return protocol::plain_text_response(
                413, std::string(kBufferFailure) + "length limit exceeded");
        }
        route_request.body = std::move(request.body);
    }

    auto response = co_await route->handler(std::move(route_request));
    // HEAD runs the GET handler; the answer keeps its status and headers, not its body.
    if (head) response.body.clear();
    co_return response;
}

Router build_router(const DaemonContext& context, boost::asio::thread_pool& blocking_pool) {
    return Router(context, blocking_pool);
}

}  // namespace quorvane::api
