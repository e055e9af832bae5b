#include "core/base/coroutine_definitions.hpp"
#include "core/local_https/handler_task.hpp"
#include "core/local_https/http1_request.hpp"
#include "core/local_https/session.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace quorvane::local_https {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

auto redirect(error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

bool wants_continue(const http::request_parser<http::string_body>& parser) {
    const auto& header = parser.get();
    const auto expect = header[http::field::expect];
    return header.version() >= 11 && beast::iequals(expect, "100-continue");
}

// Errors that mean the peer or a bound ended the connection: nothing is answered to them.
bool connection_ended(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
           ec == asio::ssl::error::stream_truncated || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == beast::error::timeout;
}

// HTTP/1.1 over one TLS connection: one request at a time, keep-alive, the body limit applied
// while the body arrives, every read after the handshake bounded. While a handler runs the
// connection is read on, so that a client that leaves drops its handler.
class Http1Session final : public Session {
public:
    Http1Session(std::shared_ptr<const Router> router, const ServerLimits& limits)
        : router_(std::move(router)), limits_(limits) {}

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
        bool first = true;
        while (!draining_) {
            busy_ = false;
            error_code ec;
            if (!first && buffer.size() == 0) {
                // Keep-alive: the next request's first byte, or the idle connection is closed.
                tcp_layer.expires_after(limits_.idle_timeout);
                const std::size_t n =
                    co_await stream.async_read_some(buffer.prepare(kReadChunk), redirect(ec));
                if (ec) break;
                buffer.commit(n);
            }
            first = false;
            Http1RequestParser parser;
            limit_request_parser(parser);
            tcp_layer.expires_after(limits_.request_head_timeout);
            co_await http::async_read_header(stream, buffer, parser, redirect(ec));
            // An announced length over the limit already fails the header read.
            const bool announced_too_large = ec == http::error::body_limit;
            if (ec && !announced_too_large) {
                if (!connection_ended(ec) && !draining_) {
                    tcp_layer.expires_never();
                    co_await write_bad_request(stream);
                }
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
                    tcp_layer.expires_never();
                    http::response<http::empty_body> go_on{http::status::continue_, 11};
                    co_await http::async_write(stream, go_on, redirect(ec));
                    if (ec) break;
                }
                // Each read must bring some of the body within the bound.
                while (!ec && !parser.is_done()) {
                    tcp_layer.expires_after(limits_.body_progress_timeout);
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
            co_await http::async_write(stream, response, redirect(ec));
            if (ec || !response.keep_alive()) break;
        }
        stream_ = nullptr;
    }

    // Runs the handler and reads on meanwhile. Bytes of a pipelined next request are kept in
    // `buffer` up to the header limit (reading stops there); with `keep_bytes` false (no request
    // follows: the rest of a refused body, say) they are dropped. An end of stream or an error
    // from the peer cancels the handler and gives nothing.
    asio::awaitable<std::optional<HttpResponse>> answer_while_reading(TlsStream& stream,
                                                                      beast::flat_buffer& buffer,
                                                                      HttpRequest request,
                                                                      bool keep_bytes) {
        struct Waiting {
            explicit Waiting(const asio::any_io_executor& executor) : wake(executor) {}
            asio::steady_timer wake;
            std::optional<HttpResponse> answer;
            bool reading = false;
        };
        auto executor = co_await asio::this_coro::executor;
        auto waiting = std::make_shared<Waiting>(executor);
        auto task = HandlerTask::start(
            executor, router_, std::move(request), [waiting, &stream](HttpResponse response) {
                waiting->answer = std::move(response);
                waiting->wake.cancel();
                // The read that watched for the client's leaving has done its job.
                if (waiting->reading) {
                    error_code ignored;
                    beast::get_lowest_layer(stream).socket().cancel(ignored);
                }
            });
        std::array<char, kReadChunk> scratch{};
        while (!task->finished()) {
            error_code ec;
            if (keep_bytes && buffer.size() >= kHeaderLimit) {
                waiting->wake.expires_at(asio::steady_timer::time_point::max());
                co_await waiting->wake.async_wait(redirect(ec));
                continue;
            }
            waiting->reading = true;
            std::size_t n = 0;
            if (keep_bytes) {
                auto space = buffer.prepare(std::min(kReadChunk, kHeaderLimit - buffer.size()));
                n = co_await stream.async_read_some(space, redirect(ec));
                if (!ec) buffer.commit(n);
            } else {
                n = co_await stream.async_read_some(asio::buffer(scratch), redirect(ec));
            }
            waiting->reading = false;
            if (task->finished()) break;
            if (ec) {
                task->cancel();
                co_return std::nullopt;
            }
        }
        co_return std::move(waiting->answer);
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
    static constexpr std::size_t kReadChunk = 4096;

    static asio::awaitable<void> write_bad_request(TlsStream& stream) {
        http::response<http::string_body> response{http::status::bad_request, 11};
        response.keep_alive(false);
        response.prepare_payload();
        error_code ignored;
        co_await http::async_write(stream, response, redirect(ignored));
    }

    std::shared_ptr<const Router> router_;
    ServerLimits limits_;
    TlsStream* stream_ = nullptr;
    bool draining_ = false;
    bool busy_ = false;
};

}  // namespace

std::shared_ptr<Session> make_http1_session(std::shared_ptr<const Router> router,
                                            const ServerLimits& limits) {
    return std::make_shared<Http1Session>(std::move(router), limits);
}

}  // namespace quorvane::local_https
