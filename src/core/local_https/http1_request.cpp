/*
 * Turns bytes in memory into one plain request by driving a Beast parser in two passes, first to
 * the end of the head, then to the end of the body. Both passes share the parser, the error code
 * and the shrinking view of unread bytes. A head that fails gives no request at all, while a body
 * that fails still gives one, with its status saying why.
 */
#include "core/local_https/http1_request.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <string>
#include <utility>

namespace quorvane::local_https {
namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// Puts bytes until `done` holds; false when the bytes end first (`ec` then says how).
template <class Done>
bool put_until(Http1RequestParser& parser, std::string_view& bytes, error_code& ec, Done done) {
    while (!done()) {
        if (bytes.empty()) {
            // The parser takes the stream's end only after some bytes; before them the
            // connection simply ended, as the session's read sees it.
            if (parser.got_some()) {
                parser.put_eof(ec);
            } else {
                ec = http::error::end_of_stream;
            }
            // The part is still unfinished, so even an end the parser accepts becomes an error: a
            // false return comes with `ec` set.
            if (!ec) ec = http::error::partial_message;
            return false;
        }
        const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        // `bytes` is the caller's view, so the body pass resumes where the head pass stopped.
        bytes.remove_prefix(used);
        if (ec == http::error::need_more) {
            // Nothing taken: what is left cannot finish the part, so the stream ends here.
            if (used == 0) bytes = {};
            ec = {};
        } else if (ec) {
            return false;
        }
    }
    return true;
}

}  // namespace

void limit_request_parser(Http1RequestParser& parser) {
    parser.body_limit(kBodyLimit);
    parser.header_limit(kHeaderLimit);
}

bool too_many_fields(const http::request<http::string_body>& message, std::size_t max_fields) {
    std::size_t count = 0;
    for (auto field = message.begin(); field != message.end(); ++field) {
        // With a maximum of 2, two fields pass and the third returns true; repeated names count
        // separately.
        if (++count > max_fields) return true;
    }
    return false;
}

HttpRequest to_request(const http::request<http::string_body>& message) {
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
        // Copied into strings because the parser's views die with its message.
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    return request;
}

std::optional<HttpRequest> read_http1_request(std::string_view bytes, std::size_t max_fields) {
    Http1RequestParser parser;
    limit_request_parser(parser);
    error_code ec;
    // The result can be ignored because `ec` carries the outcome.
    put_until(parser, bytes, ec, [&] { return parser.is_header_done(); });
    const bool announced_too_large = ec == http::error::body_limit;
    if (ec && !announced_too_large) return std::nullopt;
    if (too_many_fields(parser.get(), max_fields)) return std::nullopt;
    HttpRequest request = to_request(parser.get());
    if (announced_too_large) {
        request.body_status = BodyStatus::TooLarge;
    } else if (!put_until(parser, bytes, ec, [&] { return parser.is_done(); })) {
        request.body_status =
            ec == http::error::body_limit ? BodyStatus::TooLarge : BodyStatus::Unreadable;
        if (request.body_status == BodyStatus::Unreadable) request.body_error = ec.message();
    } else {
        // Moved only after `to_request` has copied the head.
        request.body = std::move(parser.get().body());
    }
    return request;
}

}  // namespace quorvane::local_https
