#pragma once

#include "core/api/daemon_context.hpp"
#include "core/http/http_message.hpp"
#include "core/http/request_handler.hpp"
#include "core/protocol/message_kinds.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::api {

// The API answers the seam's plain requests with its plain answers, whichever transport
// brought them.
using http::BodyStatus;
using http::HttpRequest;
using http::HttpResponse;
using http::kBodyLimit;

enum class Method { Get, Post };

constexpr std::string_view method_text(Method method) noexcept {
    return method == Method::Get ? "GET" : "POST";
}

// What a route handler receives: the daemon's context (which outlives every request), the
// request headers and, for POST routes, the whole body. The blocking pool runs its long work.
struct RouteRequest {
    const DaemonContext& context;
    std::vector<protocol::Header> headers;
    std::string body;  // always empty for GET routes: they never read the body
    boost::asio::thread_pool* blocking_pool = nullptr;
};

// A handler never fails towards the router: every failure is already its failure Envelope.
using Handler = boost::asio::awaitable<HttpResponse> (*)(RouteRequest request);

// One line of the route table. A route without a handler is answered like an unknown path.
struct Route {
    Method method;
    std::string_view path;
    Handler handler = nullptr;
    protocol::MessageKinds kinds{};  // those of its spec; a table of a test may leave them out
};

// Every route of the local API with its handler, in table order.
std::span<const Route> route_table() noexcept;

// The request router of the local API: exact paths, one method each, HEAD served by the GET
// handler without a body, the body limit, and the framework answers (404, 405 with `allow`,
// 413 and 400 in plain text). Immutable once built; any number of requests may run at once.
class Router final : public http::RequestHandler {
public:
    // The route table above. `context` and `blocking_pool` must outlive the router.
    Router(const DaemonContext& context, boost::asio::thread_pool& blocking_pool);
    // Another table (tests bind routes of their own).
    Router(const DaemonContext& context, boost::asio::thread_pool& blocking_pool,
           std::span<const Route> routes);

    // Answers one request. Never fails; runs on the caller's executor, and hops to the blocking
    // pool only inside handlers that need it.
    boost::asio::awaitable<HttpResponse> handle(HttpRequest request) const override;

    const DaemonContext& context() const noexcept { return *context_; }
    boost::asio::thread_pool& blocking_pool() const noexcept { return *blocking_pool_; }

private:
    const DaemonContext* context_;
    boost::asio::thread_pool* blocking_pool_;
    std::vector<Route> routes_;
};

// The router of the HTTPS server and the relay's router: both see the one context, with its
// credential store lock, replay cache and tables.
Router build_router(const DaemonContext& context, boost::asio::thread_pool& blocking_pool);

}  // namespace quorvane::api
