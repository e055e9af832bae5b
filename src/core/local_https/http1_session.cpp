#include "core/base/coroutine_definitions.hpp"
#include "core/local_https/handler_task.hpp"
#include "core/local_https/http1_request.hpp"
#include "core/local_https/session.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quorvane::local_https {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

bool wants_continue(const http::request_parser<http::string_body>& parser) {
    const auto& header = parser.get();
    const auto expect = header[http::field::expect];
    return header.version() >= 11 && beast::iequals(expect, "100-continue");
}

// Whether the peer's end of the connection has closed (its FIN or reset, or the keepalive
// giving up on it) while bytes it sent still wait unread.
bool peer_has_left(tcp::socket& socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return true;
    }
    return info.tcpi_state != TCP_ESTABLISHED;
}

// Errors that mean the peer or a bound ended the connection: nothing is answered to them.
bool connection_ended(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
           ec == asio::ssl::error::stream_truncated || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == beast::error::timeout;
}

// HTTP/1.1 over one TLS connection: one request at a time, keep-alive, the body limit applied
// while the body arrives, every read and write after the handshake bounded. While a handler runs
// the connection is read on, so that a client that leaves drops its handler.
class Http1Session final : public Session {
public:
    Http1Session(std::shared_ptr<const RequestHandler> handler, const ServerLimits& limits)
        : handler_(std::move(handler)), limits_(limits) {}

    QUORVANE_BEGIN_COROUTINE_DEFINITIONS
    asio::awaitable<void> run(TlsStream& stream, std::string initial) override {
        stream_ = &stream;
        auto& tcp_layer = beast::get_lowest_layer(stream);
        beast::flat_buffer buffer;
        if (!initial.empty()) {
            auto space = buffer.prepare(initial.size());
            std::memcpy(space.data(), initial.data(), initial.size());
            buffer.commit(initial.size());
        }
        // The first head is bounded from the handshake's end, a later one from its first byte.
        auto head_deadline = Clock::now() + limits_.request_head_timeout;
        bool first = true;
        while (!draining_) {
            busy_ = false;
            error_code ec;
            if (buffer.size() == 0) {
                // The request's first byte; after an answer, the idle connection is closed
                // when none comes.
                if (first) {
                    tcp_layer.expires_at(head_deadline);
                } else {
                    tcp_layer.expires_after(limits_.idle_timeout);
                }
                const std::size_t n =
                    co_await stream.async_read_some(buffer.prepare(kReadChunk), redirect(ec));
                if (ec) break;
                buffer.commit(n);
            }
            // Bytes already here (pipelined while the last request was handled) count from now:
            // handling time is not the client's.
            const auto started = Clock::now();
            if (!first) head_deadline = started + limits_.request_head_timeout;
            const auto whole_deadline = started + limits_.whole_request_timeout;
            first = false;

            Http1RequestParser parser;
            limit_request_parser(parser);
            tcp_layer.expires_at(std::min(head_deadline, whole_deadline));
            co_await http::async_read_header(stream, buffer, parser, redirect(ec));
            // An announced length over the limit already fails the header read.
            const bool announced_too_large = ec == http::error::body_limit;
            if (ec && !announced_too_large) {
                if (!connection_ended(ec) && !draining_) {
                    co_await write_refusal(stream, ec == http::error::header_limit
                                                       ? kHeaderFieldsTooLarge
                                                       : kBadRequest);
                }
                break;
            }
            if (too_many_fields(parser.get(), limits_.max_header_fields)) {
                if (!draining_) co_await write_refusal(stream, kHeaderFieldsTooLarge);
                break;
            }
            busy_ = true;
            bool keep_alive = parser.get().keep_alive();
            HttpRequest request = to_request(parser.get());

            if (announced_too_large) {
                // Refused before a byte of the body is read; the rest of it is never read.
                request.body_status = BodyStatus::TooLarge;
                keep_alive = false;
            } else if (!parser.is_done()) {
                if (wants_continue(parser)) {
                    http::response<http::empty_body> go_on{http::status::continue_, 11};
                    if (co_await write_bounded(stream, go_on)) break;
                }
                // Each read must bring some of the body within the bound, and the whole request
                // must have come by its own.
                while (!ec && !parser.is_done()) {
                    tcp_layer.expires_at(
                        std::min(Clock::now() + limits_.body_progress_timeout, whole_deadline));
                    co_await http::async_read_some(stream, buffer, parser, redirect(ec));
                }
                if (ec == http::error::body_limit) {
                    request.body_status = BodyStatus::TooLarge;
                    keep_alive = false;
                } else if (ec) {
                    if (ec == asio::error::operation_aborted || ec == beast::error::timeout) break;
                    request.body_status = BodyStatus::Unreadable;
                    request.body_error = ec.message();
                    keep_alive = false;
                } else {
                    request.body = std::move(parser.get().body());
                }
            }
            tcp_layer.expires_never();

            auto answer =
                co_await answer_while_reading(stream, buffer, std::move(request), keep_alive);
            if (!answer) break;  // the client has gone: nothing is written
            http::response<http::string_body> response{static_cast<http::status>(answer->status),
                                                       11};
            for (auto& header : answer->headers) response.insert(header.name, header.value);
            response.body() = std::move(answer->body);
            // A draining server finishes this request and tells the client not to send more.
            response.keep_alive(keep_alive && !draining_);
            response.prepare_payload();
            if (co_await write_bounded(stream, response) || !response.keep_alive()) break;
        }
        stream_ = nullptr;
    }

    // Runs the handler and watches the connection meanwhile. Bytes of a pipelined next request
    // are kept in `buffer` up to the header limit; with `keep_bytes` false (no request follows:
    // the rest of a refused body, say) they are dropped. Once the buffer is full the socket is
    // still watched for the peer's end (a FIN, a reset, the keepalive's verdict), whatever else
    // waits in it. An end of stream or an error from the peer cancels the handler and gives
    // nothing.
    asio::awaitable<std::optional<HttpResponse>> answer_while_reading(TlsStream& stream,
                                                                      beast::flat_buffer& buffer,
                                                                      HttpRequest request,
                                                                      bool keep_bytes) {
        auto executor = co_await asio::this_coro::executor;
        auto waiting = std::make_shared<Waiting>(executor);
        auto& socket = beast::get_lowest_layer(stream).socket();
        auto task = HandlerTask::start(executor, handler_, std::move(request),
                                       [waiting, &socket](HttpResponse response) {
                                           waiting->answer = std::move(response);
                                           // The watch for the client's leaving has done its job.
                                           waiting->tick.cancel();
                                           end_watch(waiting, socket);
                                       });
        std::array<char, kReadChunk> scratch{};
        while (!task->finished()) {
            error_code ec;
            bool gone = false;
            waiting->watching = true;
            if (keep_bytes && buffer.size() >= kHeaderLimit) {
                // The socket holds unread bytes, so it is always readable and readiness tells
                // nothing: its TCP state is looked at a few times a second instead.
                waiting->tick.expires_after(kDepartureCheck);
                co_await waiting->tick.async_wait(redirect(ec));
                ec = {};  // the timer's own end, or its cancel by the answer
                gone = !task->finished() && peer_has_left(socket);
            } else if (keep_bytes) {
                auto space = buffer.prepare(std::min(kReadChunk, kHeaderLimit - buffer.size()));
                const std::size_t n = co_await stream.async_read_some(space, redirect(ec));
                if (!ec) buffer.commit(n);
            } else {
                co_await stream.async_read_some(asio::buffer(scratch), redirect(ec));
            }
            waiting->watching = false;
            waiting->cancel_again.cancel();
            if (task->finished()) break;
            if (ec || gone) {
                task->cancel();
                co_return std::nullopt;
            }
        }
        co_return std::move(waiting->answer);
    }

    // What answer_while_reading shares with its handler's answer.
    struct Waiting {
        explicit Waiting(const asio::any_io_executor& executor)
            : tick(executor), cancel_again(executor) {}
        asio::steady_timer tick;
        asio::steady_timer cancel_again;
        std::optional<HttpResponse> answer;
        bool watching = false;  // a read of the watch is under way; the socket is still there
    };

    // Ends the watch's read once the answer is there. A cancel reaches only a read that waits on
    // the socket at that moment: a TLS read between two socket reads (the rest of a record)
    // would wait again after it, with no bound, and the answer would never go out. So the socket
    // is cancelled again until the read is back.
    static void end_watch(const std::shared_ptr<Waiting>& waiting, tcp::socket& socket) {
        if (!waiting->watching) return;
        error_code ignored;
        socket.cancel(ignored);
        waiting->cancel_again.expires_after(kCancelAgain);
        waiting->cancel_again.async_wait([waiting, &socket](error_code ec) {
            if (!ec) end_watch(waiting, socket);
        });
    }

    // Writes `message` a part at a time; each part must leave within the write bound. True when
    // the connection has ended (the peer, a reset, the bound).
    template <class Message>
    asio::awaitable<bool> write_bounded(TlsStream& stream, Message& message) {
        http::serializer<false, typename Message::body_type, typename Message::fields_type>
            serializer(message);
        auto& tcp_layer = beast::get_lowest_layer(stream);
        error_code ec;
        while (!ec && !serializer.is_done()) {
            tcp_layer.expires_after(limits_.write_progress_timeout);
            co_await http::async_write_some(stream, serializer, redirect(ec));
        }
        tcp_layer.expires_never();
        co_return bool(ec);
    }

    // The transport's own answer to a head it does not take; the connection closes after it.
    asio::awaitable<void> write_refusal(TlsStream& stream, std::uint16_t status) {
        http::response<http::string_body> response{static_cast<http::status>(status), 11};
        response.keep_alive(false);
        response.prepare_payload();
        co_await write_bounded(stream, response);
    }
    QUORVANE_END_COROUTINE_DEFINITIONS

    void begin_graceful_stop() override {
        draining_ = true;
        // A connection waiting for its next request has nothing in flight: end it now.
        if (!busy_ && stream_ != nullptr) {
            error_code ignored;
            beast::get_lowest_layer(*stream_).socket().cancel(ignored);
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint16_t kBadRequest = 400;
    static constexpr std::size_t kReadChunk = 4096;
    // How often the TCP state of a connection with a full pipeline is looked at while a handler
    // runs.
    static constexpr std::chrono::milliseconds kDepartureCheck{250};

    std::shared_ptr<const RequestHandler> handler_;
    ServerLimits limits_;
    TlsStream* stream_ = nullptr;
    bool draining_ = false;
    bool busy_ = false;
};

}  // namespace

std::shared_ptr<Session> make_http1_session(std::shared_ptr<const RequestHandler> handler,
                                            const ServerLimits& limits) {
    return std::make_shared<Http1Session>(std::move(handler), limits);
}

}  // namespace quorvane::local_https
