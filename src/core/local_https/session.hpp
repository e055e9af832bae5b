#pragma once

#include "core/local_https/https_server.hpp"
#include "core/local_https/plain_request.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The protocol half of one accepted connection: the connection owns the TLS stream and runs the
// handshake; a session then speaks HTTP/1.1 or HTTP/2 over it until either side ends.
namespace quorvane::local_https {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// How often a session cancels its socket again until a read it stops is back: a cancel reaches
// only a read that waits on the socket at that moment, and a TLS read between two socket reads
// of one record waits again after it.
inline constexpr std::chrono::milliseconds kCancelAgain{20};

// The completion token of an awaited operation whose error lands in `ec` instead of being thrown.
inline auto redirect(boost::system::error_code& ec) {
    return boost::asio::redirect_error(boost::asio::use_awaitable, ec);
}

class Session {
public:
    virtual ~Session() = default;
    // Serves requests until the peer or a stop ends the connection. `initial` holds bytes the
    // connection read before the protocol was chosen. The stream outlives the call; requests
    // still in a handler when it returns are dropped.
    virtual boost::asio::awaitable<void> run(TlsStream& stream, std::string initial) = 0;
    // Finishes what is in flight, takes nothing new and then ends; runs on the session's strand.
    virtual void begin_graceful_stop() = 0;
};

// `limits` gives the bounds after the handshake; their clock starts when run() is called.
std::shared_ptr<Session> make_http1_session(std::shared_ptr<const RequestHandler> handler,
                                            const ServerLimits& limits = {});
std::shared_ptr<Session> make_http2_session(std::shared_ptr<const RequestHandler> handler,
                                            const ServerLimits& limits = {});

// The HTTP/2 session's callbacks over bytes in memory, with no stream, no TLS and no handler,
// for the fuzzer: `client_bytes` (everything a client sent, from the preface on) arrive in reads
// of the read loop's size, every request they complete is answered with `answer` at once, and
// what the session writes is dropped. Gives the requests in the order they completed; nothing
// when nghttp2 ends the session.
std::optional<std::vector<HttpRequest>> read_http2_requests(std::string_view client_bytes,
                                                            const HttpResponse& answer);

// The client's HTTP/2 connection preface, by which a connection without ALPN is recognised.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace quorvane::local_https
