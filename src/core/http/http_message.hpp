#pragma once

#include "core/protocol/response.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The seam between the transport and what answers it: one request and its answer as plain
// values. The HTTPS transport and the relay make these requests, the API's router answers them,
// and neither side sees the other.
namespace quorvane::http {

// The most request-body bytes a route reads; a transport stops collecting after one more.
inline constexpr std::size_t kBodyLimit = 65536;

// How far the transport got with the request body. The router, not the transport, decides what
// an oversized or unreadable body means, so HTTP/1.1, HTTP/2 and the relay answer alike.
enum class BodyStatus {
    Complete,    // `body` holds the whole body (at most kBodyLimit bytes)
    TooLarge,    // more than kBodyLimit bytes arrived; `body` holds what was kept, if anything
    Unreadable,  // the body could not be read; `body_error` says why
};

// One request as plain values, whatever brought it: no HTTP library type crosses this line.
struct HttpRequest {
    std::string method;  // as received: "GET", "HEAD", "POST", ...
    std::string target;  // the request target: the path, possibly with "?" and a query
    std::vector<protocol::Header> headers;  // in arrival order; repeated names kept
    std::string body;
    BodyStatus body_status = BodyStatus::Complete;
    std::string body_error;  // the reason of an unreadable body, for the plain-text answer

    // The path part of the target: everything before the first "?".
    std::string_view path() const noexcept {
        const std::string_view t(target);
        return t.substr(0, t.find('?'));
    }
};

// Answers are the protocol's plain response value, the same one the failure writer produces.
using HttpResponse = protocol::Response;

}  // namespace quorvane::http
