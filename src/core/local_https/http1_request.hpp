#pragma once

// The reading of one HTTP/1.1 request: the parser's limits and the plain request made of its
// head. The session reads with these from its stream; `read_http1_request` reads from bytes in
// memory the same way, for the fuzzer, which has no connection.

#include "core/local_https/plain_request.hpp"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane::local_https {

using Http1RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Sets the body and header limits every request is read under.
void limit_request_parser(Http1RequestParser& parser);

// Whether a parsed head carries more than `max_fields` header fields; such a request is refused
// like one over the header limit.
bool too_many_fields(const boost::beast::http::request<boost::beast::http::string_body>& message,
                     std::size_t max_fields);

// Method, target and headers (in arrival order, repeated names kept) of a parsed head; no body.
HttpRequest to_request(const boost::beast::http::request<boost::beast::http::string_body>& message);

// The first request of `bytes`, read as the session reads it from a connection that then ends:
// the head, then the body under the limit (an announced or arriving body past it is `TooLarge`,
// a body the bytes break off or garble is `Unreadable`). Nothing when the head is incomplete or
// refused (over the header limit or `max_fields`), where the session answers 431, 400 or just
// closes.
std::optional<HttpRequest> read_http1_request(std::string_view bytes, std::size_t max_fields);

}  // namespace quorvane::local_https
