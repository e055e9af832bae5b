#pragma once

#include "core/local_https/http_message.hpp"
#include "core/local_https/router.hpp"

#include <boost/asio/awaitable.hpp>

// The route handlers of this area, one per route; each answers its route's success reply or the
// failure Envelope of its error.
namespace quorvane::local_https {

// GET /v1/identity: the system facts as they stand; any stored credential.
boost::asio::awaitable<HttpResponse> handle_identity(RouteRequest request);
// GET /v1/heartbeat: the next number of the shared sequence and the capability digest.
boost::asio::awaitable<HttpResponse> handle_heartbeat(RouteRequest request);
// GET /v1/inventory: the host, its processors and memory, and the agent's start time.
boost::asio::awaitable<HttpResponse> handle_inventory(RouteRequest request);
// GET /v1/system/health: one health sample taken now on the blocking pool, not stored.
boost::asio::awaitable<HttpResponse> handle_system_health(RouteRequest request);
// POST /v1/telemetry/query: the stored samples of a range, thinned to the limit.
boost::asio::awaitable<HttpResponse> handle_telemetry_query(RouteRequest request);
// POST /v1/pairing/start (unsigned): the challenge of a new pairing; the operator's prompt.
boost::asio::awaitable<HttpResponse> handle_pairing_start(RouteRequest request);
// POST /v1/pairing/confirm (unsigned): waits for the operator, then issues the credential.
boost::asio::awaitable<HttpResponse> handle_pairing_confirm(RouteRequest request);
// POST /v1/pairing/revoke: removes the signing credential from the store.
boost::asio::awaitable<HttpResponse> handle_pairing_revoke(RouteRequest request);
// POST /v1/network/list: the helper's network listing, checked again here.
boost::asio::awaitable<HttpResponse> handle_network_list(RouteRequest request);
// POST /v1/root-network/control: one network change in the helper, answered with the listing
// after it.
boost::asio::awaitable<HttpResponse> handle_root_network_control(RouteRequest request);

}  // namespace quorvane::local_https
