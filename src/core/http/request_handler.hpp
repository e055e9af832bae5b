#pragma once

#include "core/http/http_message.hpp"

#include <boost/asio/awaitable.hpp>

namespace quorvane::http {

// What a transport hands each request to: the API's router in the daemon, a handler of their own
// in tests. Any number of requests may be in `handle` at once, from any connection.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // Answers one request; a handler that throws is answered with a bare 500. Runs on the
    // session's executor. A session whose client leaves emits the terminal cancellation on the
    // handler's task: the operation it awaits ends as aborted, and the handler unwinds from there.
    virtual boost::asio::awaitable<HttpResponse> handle(HttpRequest request) const = 0;

protected:
    RequestHandler() = default;
    RequestHandler(const RequestHandler&) = default;
    RequestHandler& operator=(const RequestHandler&) = default;
};

}  // namespace quorvane::http
