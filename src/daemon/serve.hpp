#pragma once

#include "core/api/daemon_context.hpp"
#include "core/discovery/discovery_seam.hpp"
#include "core/local_https/https_server.hpp"
#include "core/local_https/local_https_error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane::daemon {

// The grace period of a graceful stop.
inline constexpr std::chrono::seconds kShutdownGrace{5};

// Completes once the daemon wants the server to stop.
using ShutdownFuture = std::function<boost::asio::awaitable<void>()>;

// Where the transport runs: the I/O threads for the server, the watcher and the sampler; the
// connection threads (or the I/O threads) for the connections; the blocking pool for file
// work, health samples and handlers' long work.
struct ServeContext {
    boost::asio::any_io_executor io;
    // The threads the connections are spread over, one context each; none: strands of `io`.
    std::vector<boost::asio::any_io_executor> connection_io;
    boost::asio::thread_pool* blocking_pool = nullptr;
    std::shared_ptr<discovery::DiscoveryPublisher> discovery = discovery::no_discovery();
    local_https::ServerLimits limits{};
    std::chrono::steady_clock::duration sample_period = std::chrono::seconds(10);
};

// The local HTTPS transport over the daemon's context, which outlives it: starts the sampler, loads
// the TLS identity, builds the TLS configuration, publishes the advertisement, then serves the
// router on the configuration's bind_address:port until `shutdown` completes and the graceful stop
// is over; the advertisement is withdrawn whatever the outcome.
boost::asio::awaitable<Result<void, local_https::LocalHttpsError>> serve(
    const api::DaemonContext& state, ShutdownFuture shutdown, ServeContext context);

// The body of the shutdown watcher: waits for `shutdown`, then asks for the graceful stop.
boost::asio::awaitable<void> watch_shutdown(ShutdownFuture shutdown,
                                            std::shared_ptr<local_https::ServerHandle> handle);

// "local HTTPS transport listening" with the address as IPv4:port or [IPv6]:port.
void log_listening(const boost::asio::ip::tcp::endpoint& address);

// The address's usual text: "127.0.0.1:53419", "[::]:53419".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& address);

}  // namespace quorvane::daemon
