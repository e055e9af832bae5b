#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A small blocking TLS client for the server tests, on the client library's TLS connection:
// HTTP/1.1 requests written by hand, HTTP/2 through nghttp2.
// Every read is bounded, so a silent server fails the test instead of hanging it.
namespace quorvane::test_support {

struct ClientRequest {
    std::string method = "GET";
    std::string target = "/";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ClientResponse {
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const;  // names compared in lower case
};

struct ExchangeResult {
    std::string alpn;  // the protocol the server chose, empty without ALPN
    std::vector<ClientResponse> responses;
    bool goaway = false;  // HTTP/2: the server sent GOAWAY
    std::string error;    // empty when every exchange completed
};

// Sends the requests one after the other on one keep-alive connection; `alpn` is the one
// protocol offered, empty to offer none.
ExchangeResult http1_exchange(std::uint16_t port, const std::vector<ClientRequest>& requests,
                              const std::string& alpn = "http/1.1");

// Sends all requests at once as concurrent streams on one HTTP/2 connection. With
// `prior_knowledge` no ALPN is offered and the preface alone selects HTTP/2.
ExchangeResult http2_exchange(std::uint16_t port, const std::vector<ClientRequest>& requests,
                              bool prior_knowledge = false);

}  // namespace quorvane::test_support
