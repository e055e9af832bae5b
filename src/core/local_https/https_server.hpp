#pragma once

#include "core/base/error.hpp"
#include "core/local_https/plain_request.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::local_https {

// The time limits of the server. Tests shorten them; the daemon uses the defaults.
struct ServerLimits {
    // A connection whose TLS handshake has not finished by then is closed.
    std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(10);
    // The wait for the peer's close_notify when a connection ends; OpenSSL would wait forever.
    std::chrono::steady_clock::duration tls_shutdown_timeout = std::chrono::seconds(2);
    // The pause after a failed accept (descriptors exhausted, for example).
    std::chrono::steady_clock::duration accept_retry_delay = std::chrono::milliseconds(50);

    // The bounds after the handshake. A connection closed by one of them gets no answer.
    // Without ALPN: the first bytes, which tell HTTP/2's preface from an HTTP/1.1 request.
    std::chrono::steady_clock::duration sniff_timeout = std::chrono::seconds(10);
    // HTTP/1.1: a request head arrives whole within this, counted from the handshake's end for
    // the first request and from its first byte for the later ones.
    std::chrono::steady_clock::duration request_head_timeout = std::chrono::seconds(15);
    // HTTP/1.1: the wait for the first byte of the next request; HTTP/2: the time in which no
    // stream receives its request, no handler runs and no answer bytes wait. An idle connection
    // is closed then (HTTP/2 with GOAWAY).
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
    // A request body that brings no byte for this long ends its connection (HTTP/1.1) or its
    // stream (HTTP/2, RST_STREAM with CANCEL).
    std::chrono::steady_clock::duration body_progress_timeout = std::chrono::seconds(15);
    // HTTP/2: the client's preface and first SETTINGS frame.
    std::chrono::steady_clock::duration preface_timeout = std::chrono::seconds(10);

    // Both protocols: a write during which no byte at all leaves for this long ends the
    // connection; each partial write counts as progress.
    std::chrono::steady_clock::duration write_progress_timeout = std::chrono::seconds(15);
    // The head and the body of one request arrive within this of its first byte, whatever the
    // progress; past it HTTP/1.1 closes unanswered and HTTP/2 resets the stream (CANCEL).
    // Handling time does not count.
    std::chrono::steady_clock::duration whole_request_timeout = std::chrono::seconds(60);
    // The most header fields one request may carry, in either protocol.
    std::size_t max_header_fields = 100;

    // HTTP/2: the streams a client may open at once (SETTINGS_MAX_CONCURRENT_STREAMS).
    std::size_t max_concurrent_streams = 16;
    // HTTP/2: a stream whose answer waits this long on a closed flow-control window (of the
    // stream or the connection) is reset with CANCEL.
    std::chrono::steady_clock::duration blocked_answer_timeout = std::chrono::seconds(15);
    // HTTP/2: while a handler has run this long, the session sends a PING this often ...
    std::chrono::steady_clock::duration ping_interval = std::chrono::seconds(10);
    // ... and the client counts as gone when it sent no frame at all for this long after one.
    std::chrono::steady_clock::duration ping_timeout = std::chrono::seconds(20);

    // The most connections open at once, in the handshake or after it; one accepted beyond
    // them is closed at once.
    std::size_t max_connections = 256;
    // The most of them from one peer address (an IPv4-mapped IPv6 peer counts as its IPv4
    // address), counted from the accept; one beyond it is closed at once.
    std::size_t max_connections_per_peer = 16;
};

// Shared between the running server and whoever stops it; any thread may ask.
class ServerHandle {
public:
    // Stops accepting, lets open connections finish for at most `grace`, then closes the rest.
    // Only the first request counts.
    void request_graceful_shutdown(std::chrono::nanoseconds grace);
    std::optional<std::chrono::nanoseconds> requested() const;

    // The running server's side: its reaction, called at once when a request came before.
    void attach(std::function<void(std::chrono::nanoseconds)> on_request);
    void detach();

private:
    mutable std::mutex mutex_;
    std::optional<std::chrono::nanoseconds> grace_;
    std::function<void(std::chrono::nanoseconds)> on_request_;
};

// The TLS server of the local API: HTTP/1.1 and HTTP/2 on one port, chosen per connection by
// ALPN or by the HTTP/2 preface; every request goes to the request handler.
class HttpsServer : public std::enable_shared_from_this<HttpsServer> {
public:
    // Binds the listener now, so that the caller learns the port; the server runs on a strand
    // of `executor`, and each connection on a strand of the next of `connection_executors` in
    // turn (of `executor` when there are none). A failure carries the system's text.
    static Result<std::shared_ptr<HttpsServer>, Cause> bind(
        boost::asio::any_io_executor executor, const boost::asio::ip::tcp::endpoint& endpoint,
        std::shared_ptr<boost::asio::ssl::context> tls,
        std::shared_ptr<const RequestHandler> handler, std::shared_ptr<ServerHandle> handle,
        ServerLimits limits = {},
        std::vector<boost::asio::any_io_executor> connection_executors = {});

    boost::asio::ip::tcp::endpoint local_endpoint() const;

    // Serves until a graceful shutdown requested through the handle is complete.
    boost::asio::awaitable<void> run();

    struct State;  // the server's own state, on its strand

    explicit HttpsServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvane::local_https
