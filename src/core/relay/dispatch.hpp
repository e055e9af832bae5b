#pragma once

// Runs a relayed request through the local API's router. Written against the router's one
// operation, `handle(HttpRequest) -> awaitable<HttpResponse>`, so the same code serves the
// daemon's router and a test's.

#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/relay/relayed_request.hpp"

#include <boost/asio/awaitable.hpp>

#include <utility>

namespace quorvane::relay {

// Signs the request with a fresh message id and `sent_at` (the time the router's clock reads:
// the system's by default), calls the router once and keeps its status and body. The router's
// own refusals are ordinary responses.
template <class Router>
boost::asio::awaitable<Result<DispatchResult>> dispatch_managed_request(
    const Router& router, const protocol::ManagedRequest& request,
    const credentials::StoredCredential& credential,
    base::DateTime sent_at = base::DateTime::now()) {
    auto http = build_signed_request(request, credential, base::Uuid::new_v4(), sent_at);
    if (!http) co_return http.error();
    auto response = co_await router.handle(std::move(*http));
    co_return collect_response(std::move(response));
}

}  // namespace quorvane::relay
