#pragma once

// One WebSocket connection to the relay over TLS: connecting with the opening handshake, sending
// relay messages, reading data frames, and the close handshake.

#include "core/relay/relay_message.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::relay {

// The WebSocket layer's bound on one incoming message; beyond it reading fails.
inline constexpr std::size_t kMaxIncomingMessageBytes = 64 * 1024 * 1024;

using RelayWebSocket =
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

// What one read of the connection gave.
struct ReceivedFrame {
    enum class Ending { None, Closed };
    Ending ending = Ending::None;  // Closed: the relay closed it, or the stream ended
    FrameType type = FrameType::Text;
    std::string data;
};

class RelayConnection {
public:
    // Connects to a "wss://" URL: resolution, TCP to each address in turn, TLS checked against
    // `tls` and the URL's host, then the opening handshake with only the headers it needs. Any
    // fault is Connection with the lower layer's text. The connection's operations must all run
    // on `executor`, one read and one write at a time.
    static boost::asio::awaitable<Result<std::unique_ptr<RelayConnection>>> connect(
        boost::asio::any_io_executor executor, std::string_view url,
        boost::asio::ssl::context& tls);

    // relay::send_message: the message as one text frame; the encoding's faults, or WebSocket.
    boost::asio::awaitable<Result<void>> send_message(const RelayMessage& message);

    // The next data frame; pings are answered with a pong of the same payload and pongs are
    // skipped on the way. A read fault, or a message beyond the limits above, is WebSocket.
    boost::asio::awaitable<Result<ReceivedFrame>> receive();

    // Sends a close frame without a code and waits, bounded, for the relay's answer; the
    // outcome is not reported. May run while a receive() is outstanding, which then ends.
    boost::asio::awaitable<void> close();

    RelayConnection(boost::asio::any_io_executor executor, boost::asio::ssl::context& tls);

private:
    RelayWebSocket stream_;
};

}  // namespace quorvane::relay
