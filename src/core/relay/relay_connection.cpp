#include "core/relay/relay_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>

namespace quorvane::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// How long the close handshake may take once the close frame is sent.
constexpr std::chrono::seconds kCloseTimeout{5};

struct Target {
    std::string host;            // for resolution and certificate checks (no brackets)
    std::string port;            // as written, or "443"
    std::string host_and_port;   // the Host header: host and port as written
    std::string request_target;  // path and query, "/" when empty
    bool is_address = false;
};

Result<Target> parse_target(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return RelayError::connection("relay URL is invalid: " + parsed.error().message());
    const auto& uri = *parsed;
    if (uri.scheme() != "wss") return RelayError::connection("relay URL must use wss");
    if (!uri.has_authority() || uri.encoded_host().empty()) {
        return RelayError::connection("relay URL has no host");
    }
    Target target;
    switch (uri.host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
        target.host = uri.host_address();
        target.is_address = true;
        break;
    case boost::urls::host_type::name: target.host = uri.host(); break;
    default: return RelayError::connection("relay URL host is not usable");
    }
    target.port = uri.has_port() ? std::string(uri.port()) : std::string("443");
    target.host_and_port = std::string(uri.encoded_host_and_port());
    target.request_target = std::string(uri.encoded_path());
    if (target.request_target.empty()) target.request_target = "/";
    if (uri.has_query()) {
        target.request_target += '?';
        target.request_target += uri.encoded_query();
    }
    return target;
}

RelayError connection_error(const error_code& error) {
    return RelayError::connection(error.message());
}

}  // namespace

RelayConnection::RelayConnection(asio::any_io_executor executor, asio::ssl::context& tls)
    : stream_(std::move(executor), tls) {}

asio::awaitable<Result<std::unique_ptr<RelayConnection>>> RelayConnection::connect(
    asio::any_io_executor executor, std::string_view url, asio::ssl::context& tls) {
    auto target = parse_target(url);
    if (!target) co_return target.error();

    asio::ip::tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(target->host, target->port, kAsTuple);
    if (resolve_error) co_return connection_error(resolve_error);
    if (endpoints.empty()) co_return RelayError::connection("could not resolve to any address");

    auto connection = std::make_unique<RelayConnection>(executor, tls);
    auto& tcp = beast::get_lowest_layer(connection->stream_);
    error_code connect_error;
    for (const auto& entry : endpoints) {
        tcp.socket().close(connect_error);
        std::tie(connect_error) = co_await tcp.async_connect(entry.endpoint(), kAsTuple);
        if (!connect_error) break;
    }
    if (connect_error) co_return connection_error(connect_error);

    SSL* ssl = connection->stream_.next_layer().native_handle();
    if (target->is_address) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target->host.c_str()) != 1) {
            co_return RelayError::connection("relay address cannot be checked");
        }
    } else {
        // SSL_set_tlsext_host_name without its cast.
        if (SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     target->host.data()) != 1 ||
            SSL_set1_host(ssl, target->host.c_str()) != 1) {
            co_return RelayError::connection("relay host name cannot be checked");
        }
    }
    auto [tls_error] = co_await connection->stream_.next_layer().async_handshake(
        asio::ssl::stream_base::client, kAsTuple);
    if (tls_error) co_return connection_error(tls_error);

    auto& ws = connection->stream_;
    ws.read_message_max(kMaxIncomingMessageBytes);
    ws.auto_fragment(false);
    // Host, Connection, Upgrade, Sec-WebSocket-Version and Sec-WebSocket-Key only.
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.erase(beast::http::field::user_agent);
        request.set(beast::http::field::connection, "Upgrade");
    }));
    auto [handshake_error] =
        co_await ws.async_handshake(target->host_and_port, target->request_target, kAsTuple);
    if (handshake_error) co_return connection_error(handshake_error);

    // Only the closing handshake is bounded; an open connection may stay idle.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kCloseTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    co_return std::move(connection);
}

asio::awaitable<Result<void>> RelayConnection::send_message(const RelayMessage& message) {
    auto text = encode_message(message);
    if (!text) co_return text.error();
    stream_.text(true);
    auto [error, written] = co_await stream_.async_write(asio::buffer(*text), kAsTuple);
    (void)written;
    if (error) co_return RelayError::websocket(error.message());
    co_return Result<void>{};
}

asio::awaitable<Result<ReceivedFrame>> RelayConnection::receive() {
    // The message is read straight into the frame's text, bounded like the WebSocket layer.
    ReceivedFrame frame;
    auto buffer = asio::dynamic_buffer(frame.data, kMaxIncomingMessageBytes);
    auto [error, size] = co_await stream_.async_read(buffer, kAsTuple);
    (void)size;
    if (error == websocket::error::closed || error == asio::error::eof) {
        frame.ending = ReceivedFrame::Ending::Closed;
        frame.data.clear();  // a message cut off by the end carries nothing
        co_return frame;
    }
    if (error) co_return RelayError::websocket(error.message());
    frame.type = stream_.got_text() ? FrameType::Text : FrameType::Binary;
    co_return frame;
}

asio::awaitable<void> RelayConnection::close() {
    if (!stream_.is_open()) co_return;
    auto [error] = co_await stream_.async_close(websocket::close_reason{}, kAsTuple);
    (void)error;
}

}  // namespace quorvane::relay
