#pragma once

#include "core/http/http_message.hpp"
#include "core/http/request_handler.hpp"

#include <cstddef>
#include <cstdint>

namespace quorvane::local_https {

// The transport reads each request into the seam's plain values and serves any of its handlers.
using http::BodyStatus;
using http::HttpRequest;
using http::HttpResponse;
using http::kBodyLimit;
using http::RequestHandler;

// The most bytes of header names and values a request may carry: the HTTP/1.1 parser's own
// default, applied to HTTP/2 streams too, whose compressed headers could otherwise expand
// without bound.
inline constexpr std::size_t kHeaderLimit = 8192;

// The transport's answer to a request over kHeaderLimit or the field limit, in either protocol:
// "Request Header Fields Too Large", with an empty body.
inline constexpr std::uint16_t kHeaderFieldsTooLarge = 431;

}  // namespace quorvane::local_https
