#include "core/base/coroutine_definitions.hpp"
#include "core/local_https/http1_request.hpp"
#include "core/local_https/session.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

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

// HTTP/1.1 over one TLS connection: one request at a time, keep-alive, the body limit applied
// while the body arrives.
class Http1Session final : public Session {
public:
    explicit Http1Session(std::shared_ptr<const Router> router) : router_(std::move(router)) {}

    QUORVANE_BEGIN_COROUTINE_DEFINITIONS
    asio::awaitable<void> run(TlsStream& stream, std::string initial) override {
        stream_ = &stream;
        beast::flat_buffer buffer;
        if (!initial.empty()) {
            auto space = buffer.prepare(initial.size());
            std::memcpy(space.data(), initial.data(), initial.size());
            buffer.commit(initial.size());
        }
        while (!draining_) {
            busy_ = false;
            error_code ec;
            Http1RequestParser parser;
            limit_request_parser(parser);
            co_await http::async_read_header(stream, buffer, parser, redirect(ec));
            // An announced length over the limit already fails the header read.
            const bool announced_too_large = ec == http::error::body_limit;
            if (ec && !announced_too_large) {
                if (ec != http::error::end_of_stream && ec != asio::error::operation_aborted &&
                    ec != asio::ssl::error::stream_truncated && ec != asio::error::eof &&
                    ec != asio::error::connection_reset && !draining_) {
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
                    http::response<http::empty_body> go_on{http::status::continue_, 11};
                    co_await http::async_write(stream, go_on, redirect(ec));
                    if (ec) break;
                }
                co_await http::async_read(stream, buffer, parser, redirect(ec));
                if (ec == http::error::body_limit) {
                    request.body_status = BodyStatus::TooLarge;
                    keep_alive = false;
                } else if (ec) {
                    if (ec == asio::error::operation_aborted) break;
                    request.body_status = BodyStatus::Unreadable;
                    request.body_error = ec.message();
                    keep_alive = false;
                } else {
                    request.body = std::move(parser.get().body());
                }
            }

            HttpResponse answer = co_await router_->handle(std::move(request));
            http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                                       11};
            for (auto& header : answer.headers) response.insert(header.name, header.value);
            response.body() = std::move(answer.body);
            // A draining server finishes this request and tells the client not to send more.
            response.keep_alive(keep_alive && !draining_);
            response.prepare_payload();
            co_await http::async_write(stream, response, redirect(ec));
            if (ec || !response.keep_alive()) break;
        }
        stream_ = nullptr;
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
    static asio::awaitable<void> write_bad_request(TlsStream& stream) {
        http::response<http::string_body> response{http::status::bad_request, 11};
        response.keep_alive(false);
        response.prepare_payload();
        error_code ignored;
        co_await http::async_write(stream, response, redirect(ignored));
    }

    std::shared_ptr<const Router> router_;
    TlsStream* stream_ = nullptr;
    bool draining_ = false;
    bool busy_ = false;
};

}  // namespace

std::shared_ptr<Session> make_http1_session(std::shared_ptr<const Router> router) {
    return std::make_shared<Http1Session>(std::move(router));
}

}  // namespace quorvane::local_https
