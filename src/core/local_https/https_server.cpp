#include "core/local_https/https_server.hpp"

#include "core/local_https/session.hpp"
#include "core/local_https/tls_context.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <map>

namespace quorvane::local_https {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

bool alpn_is_h2(TlsStream& stream) {
    const unsigned char* name = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(stream.native_handle(), &name, &length);
    return name != nullptr &&
           std::string_view(reinterpret_cast<const char*>(name), length) == kAlpnHttp2;
}

// The address a peer's share is counted under: an IPv4-mapped IPv6 peer is its IPv4 address.
asio::ip::address peer_key(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

// A peer that vanishes (a tablet off the Wi-Fi) is seen within about 30 s, also while its
// connection waits on a handler: keepalive probes after 15 s of silence, three of them 5 s
// apart, and 30 s for unacknowledged data.
void watch_for_departure(tcp::socket& socket) {
    const int fd = socket.native_handle();
    const int on = 1;
    const int idle_seconds = 15;
    const int interval_seconds = 5;
    const int probes = 3;
    const unsigned int user_timeout_ms = 30'000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// A write goes on once the unsent bytes fall below half of this, instead of once a third of a full
// send buffer has drained (which grows to megabytes: a reader of 64 KB/s would then see no write
// for longer than the write bound): each write shows the peer's progress, and answers not yet
// sent stay in the process, bounded by the session, rather than in the kernel.
void write_as_the_peer_reads(tcp::socket& socket) {
    const int unsent_bytes = 128 * 1024;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_bytes,
                 sizeof unsent_bytes);
}

}  // namespace

// One accepted connection: handshake, choice of protocol, the session, the bounded TLS close.
// Everything here runs on the connection's own strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<asio::ssl::context> tls,
               std::shared_ptr<const RequestHandler> handler, const ServerLimits& limits)
        : tls_(std::move(tls)),
          stream_(beast::tcp_stream(std::move(socket)), *tls_),
          handler_(std::move(handler)),
          limits_(limits) {}

    asio::awaitable<void> run() {
        auto& tcp_layer = beast::get_lowest_layer(stream_);
        error_code ec;
        tcp_layer.expires_after(limits_.handshake_timeout);
        co_await stream_.async_handshake(asio::ssl::stream_base::server, redirect(ec));
        tcp_layer.expires_never();
        if (ec || stopping_) {
            close_socket();
            co_return;
        }

        std::string initial;
        bool http2 = alpn_is_h2(stream_);
        if (!http2 && !alpn_selected()) {
            // Without ALPN the first bytes tell: the HTTP/2 preface, or an HTTP/1.1 request.
            char chunk[64];
            tcp_layer.expires_after(limits_.sniff_timeout);
            while (initial.size() < kHttp2Preface.size() && kHttp2Preface.starts_with(initial)) {
                const std::size_t n =
                    co_await stream_.async_read_some(asio::buffer(chunk), redirect(ec));
                if (ec || stopping_) break;
                initial.append(chunk, n);
            }
            tcp_layer.expires_never();
            if (ec || stopping_) {
                co_await close_tls();
                co_return;
            }
            http2 = initial.starts_with(kHttp2Preface);
        }

        session_ =
            http2 ? make_http2_session(handler_, limits_) : make_http1_session(handler_, limits_);
        if (stopping_) session_->begin_graceful_stop();
        co_await session_->run(stream_, std::move(initial));
        co_await close_tls();
    }

    // A graceful stop: a connection still in its handshake has nothing to finish.
    void begin_graceful_stop() {
        if (stopping_) return;
        stopping_ = true;
        if (session_) {
            session_->begin_graceful_stop();
        } else {
            cancel();
        }
    }

    // The end of the grace period.
    void force_close() {
        stopping_ = true;
        forced_ = true;
        close_socket();
    }

private:
    bool alpn_selected() {
        const unsigned char* name = nullptr;
        unsigned int length = 0;
        SSL_get0_alpn_selected(stream_.native_handle(), &name, &length);
        return name != nullptr;
    }

    void cancel() {
        error_code ignored;
        beast::get_lowest_layer(stream_).socket().cancel(ignored);
    }

    void close_socket() {
        error_code ignored;
        auto& socket = beast::get_lowest_layer(stream_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    // Sends close_notify and waits a bounded time for the peer's, then closes the socket.
    asio::awaitable<void> close_tls() {
        if (!forced_) {
            error_code ec;
            auto& tcp_layer = beast::get_lowest_layer(stream_);
            tcp_layer.expires_after(limits_.tls_shutdown_timeout);
            co_await stream_.async_shutdown(redirect(ec));
        }
        close_socket();
    }

    std::shared_ptr<asio::ssl::context> tls_;
    TlsStream stream_;
    std::shared_ptr<const RequestHandler> handler_;
    ServerLimits limits_;
    std::shared_ptr<Session> session_;
    bool stopping_ = false;
    bool forced_ = false;
};

struct HttpsServer::State {
    State(asio::any_io_executor executor, tcp::acceptor acceptor_in)
        : io(std::move(executor)),
          strand(asio::make_strand(io)),
          acceptor(std::move(acceptor_in)),
          retry_timer(strand),
          drain_timer(strand) {}

    asio::any_io_executor io;
    asio::strand<asio::any_io_executor> strand;
    tcp::acceptor acceptor;
    asio::steady_timer retry_timer;
    asio::steady_timer drain_timer;
    std::shared_ptr<asio::ssl::context> tls;
    std::shared_ptr<const RequestHandler> handler;
    std::shared_ptr<ServerHandle> handle;
    ServerLimits limits;
    std::vector<asio::any_io_executor> connection_io;
    std::size_t next_connection_io = 0;

    // Where the next connection runs.
    asio::any_io_executor connection_executor() {
        if (connection_io.empty()) return io;
        return connection_io[next_connection_io++ % connection_io.size()];
    }

    struct Entry {
        std::weak_ptr<Connection> connection;
        asio::strand<asio::any_io_executor> strand;
        asio::ip::address peer;  // as counted in `per_peer`
    };
    // Live connections by number, with the strand each runs on, and how many of them each peer
    // address holds; only touched on the strand.
    std::map<std::uint64_t, Entry> connections;
    std::map<asio::ip::address, std::size_t> per_peer;
    std::uint64_t next_id = 0;
    bool stopping = false;
    std::chrono::steady_clock::time_point deadline;

    void begin_stop(std::chrono::nanoseconds grace) {
        if (stopping) return;
        stopping = true;
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace);
        for (auto& [id, entry] : connections) {
            if (auto connection = entry.connection.lock()) {
                asio::post(entry.strand, [connection] { connection->begin_graceful_stop(); });
            }
        }
        // Closed after the connections were told: once the port refuses, every open connection
        // has its stop queued ahead of anything that happens to it later.
        error_code ignored;
        acceptor.close(ignored);
        retry_timer.cancel();
    }

    // Whether a connection accepted from `peer` fits under both caps; it is counted when it does.
    bool admit(const asio::ip::address& peer) {
        if (connections.size() >= limits.max_connections) return false;
        const auto held = per_peer.find(peer);
        const std::size_t count = held == per_peer.end() ? 0 : held->second;
        if (count >= limits.max_connections_per_peer) return false;
        per_peer[peer] = count + 1;
        return true;
    }

    void connection_ended(std::uint64_t id) {
        const auto found = connections.find(id);
        if (found == connections.end()) return;
        const auto held = per_peer.find(found->second.peer);
        if (held != per_peer.end() && --held->second == 0) per_peer.erase(held);
        connections.erase(found);
        if (stopping && connections.empty()) drain_timer.cancel();
    }
};

void ServerHandle::request_graceful_shutdown(std::chrono::nanoseconds grace) {
    std::function<void(std::chrono::nanoseconds)> notify;
    {
        std::lock_guard lock(mutex_);
        if (grace_) return;
        grace_ = grace;
        notify = on_request_;
    }
    if (notify) notify(grace);
}

std::optional<std::chrono::nanoseconds> ServerHandle::requested() const {
    std::lock_guard lock(mutex_);
    return grace_;
}

void ServerHandle::attach(std::function<void(std::chrono::nanoseconds)> on_request) {
    std::optional<std::chrono::nanoseconds> already;
    {
        std::lock_guard lock(mutex_);
        on_request_ = on_request;
        already = grace_;
    }
    if (already) on_request(*already);
}

void ServerHandle::detach() {
    std::lock_guard lock(mutex_);
    on_request_ = nullptr;
}

Result<std::shared_ptr<HttpsServer>, Cause> HttpsServer::bind(
    asio::any_io_executor executor, const tcp::endpoint& endpoint,
    std::shared_ptr<asio::ssl::context> tls, std::shared_ptr<const RequestHandler> handler,
    std::shared_ptr<ServerHandle> handle, ServerLimits limits,
    std::vector<asio::any_io_executor> connection_executors) {
    tcp::acceptor acceptor(executor);
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // The IPv6 wildcard takes IPv4 clients too, and so does an IPv4-mapped address, which only
    // they can reach; any other IPv6 address stays IPv6 only.
    if (!ec && endpoint.address().is_v6()) {
        const auto v6 = endpoint.address().to_v6();
        acceptor.set_option(asio::ip::v6_only(!v6.is_unspecified() && !v6.is_v4_mapped()), ec);
    }
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Cause::os(std::error_code(ec.value(), std::system_category()));

    auto state = std::make_shared<State>(executor, std::move(acceptor));
    state->tls = std::move(tls);
    state->handler = std::move(handler);
    state->handle = std::move(handle);
    state->limits = limits;
    state->connection_io = std::move(connection_executors);
    return std::make_shared<HttpsServer>(std::move(state));
}

tcp::endpoint HttpsServer::local_endpoint() const {
    error_code ignored;
    return state_->acceptor.local_endpoint(ignored);
}

namespace {

asio::awaitable<void> serve_connection(std::shared_ptr<HttpsServer::State> state,
                                       std::shared_ptr<Connection> connection, std::uint64_t id) {
    try {
        co_await connection->run();
    } catch (...) {
        // A fault in one connection ends that connection only.
    }
    asio::post(state->strand, [state, id] { state->connection_ended(id); });
}

asio::awaitable<void> accept_loop(std::shared_ptr<HttpsServer::State> state) {
    state->handle->attach([weak = std::weak_ptr(state)](std::chrono::nanoseconds grace) {
        if (auto s = weak.lock()) asio::post(s->strand, [s, grace] { s->begin_stop(grace); });
    });

    while (!state->stopping) {
        error_code ec;
        auto connection_strand = asio::make_strand(state->connection_executor());
        tcp::socket socket = co_await state->acceptor.async_accept(connection_strand, redirect(ec));
        if (state->stopping) break;
        if (ec) {
            state->retry_timer.expires_after(state->limits.accept_retry_delay);
            co_await state->retry_timer.async_wait(redirect(ec));
            continue;
        }
        const auto remote = socket.remote_endpoint(ec);
        if (ec) {
            socket.close(ec);  // already gone
            continue;
        }
        const auto peer = peer_key(remote.address());
        if (!state->admit(peer)) {
            // Over a cap: closed at once, before a byte of the handshake.
            socket.close(ec);
            continue;
        }
        // Answers go out as soon as they are written: without this, the last segment of a large
        // answer (a 32 KiB file chunk) waits for the peer's delayed acknowledgement, some 40 ms.
        socket.set_option(tcp::no_delay(true), ec);
        watch_for_departure(socket);
        write_as_the_peer_reads(socket);
        auto connection = std::make_shared<Connection>(std::move(socket), state->tls,
                                                       state->handler, state->limits);
        const std::uint64_t id = state->next_id++;
        state->connections.emplace(id,
                                   HttpsServer::State::Entry{connection, connection_strand, peer});
        asio::co_spawn(connection_strand, serve_connection(state, connection, id), asio::detached);
    }

    if (!state->connections.empty()) {
        error_code ec;
        state->drain_timer.expires_at(state->deadline);
        co_await state->drain_timer.async_wait(redirect(ec));
    }
    // What is still open after the grace period is closed without further ado.
    for (auto& [id, entry] : state->connections) {
        if (auto connection = entry.connection.lock()) {
            asio::post(entry.strand, [connection] { connection->force_close(); });
        }
    }
    state->handle->detach();
}

}  // namespace

asio::awaitable<void> HttpsServer::run() {
    co_await asio::co_spawn(state_->strand, accept_loop(state_), asio::use_awaitable);
}

}  // namespace quorvane::local_https
