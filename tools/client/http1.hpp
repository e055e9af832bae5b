#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/signing.hpp"
#include "client/tls_connection.hpp"

namespace quorvane::client {

struct HttpResponse {
    int status = 0;
    std::vector<Header> headers;  // names in lower case
    std::string body;
};

// The bytes of one HTTP/1.1 request. A body, when given, is sent with its length and the JSON
// content type.
std::string http1_request(std::string_view method, std::string_view host, std::string_view path,
                          const std::vector<Header>& headers, std::string_view body,
                          bool keep_alive);

// Reads HTTP/1.1 responses from one connection; bytes after a response stay for the next.
class Http1Reader {
public:
    explicit Http1Reader(TlsConnection& connection) : connection_(connection) {}
    // One whole response: its body delimited by content-length, or by the end of the connection
    // when the response has none.
    Result<HttpResponse> read();
    // Sends one request and reads its response. The agent may answer (a refused body, say) and
    // close before it has read all it was sent: its answer then still counts, and the write's
    // error is the result only when no answer came.
    Result<HttpResponse> exchange(std::string_view request);

private:
    Result<bool> fill();

    TlsConnection& connection_;
    std::string buffer_;
};

// One request on a new connection that is closed afterwards.
Result<HttpResponse> exchange_once(const TlsConnection::Options& options, std::string_view method,
                                   std::string_view path, const std::vector<Header>& headers,
                                   std::string_view body,
                                   std::string* certificate_sha256 = nullptr);

}  // namespace quorvane::client
