#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A small blocking TLS client for the server and daemon tests, on the client library's TLS
// connection: HTTP/1.1 requests written by hand, HTTP/2 through the library's session.
// Every read is bounded, so a silent server fails the test instead of hanging it.
namespace quorvane::test_support {

// The bound on every read and write of http1_exchange and http2_exchange: a request served
// through a per-user worker starts the sanitized executable under runuser, which alone takes
// seconds on a loaded machine.
inline constexpr std::chrono::seconds kExchangeBound{30};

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

// A TLS connection that the test writes byte by byte, to play a client that stalls, leaves or
// floods. Every read is bounded by `read_bound`.
class RawTlsClient {
public:
    // `alpn` is the one protocol offered, empty to offer none.
    // `source`: the loopback address the client connects from, a peer of its own.
    RawTlsClient(std::uint16_t port, const std::string& alpn,
                 std::chrono::seconds read_bound = std::chrono::seconds(10),
                 const std::string& source = "");
    ~RawTlsClient();
    RawTlsClient(RawTlsClient&&) noexcept;

    // Empty when the handshake completed.
    const std::string& error() const;
    bool write(const std::string& bytes);
    // Some bytes; empty at the end of the stream, on an error or after the read bound.
    std::string read_some();
    // Whether read_some() has something to give (bytes, or the end) within `wait`.
    bool readable(std::chrono::milliseconds wait);
    // Reads until the server ends the connection and returns all that arrived; nullopt when it
    // was still open after the read bound.
    std::optional<std::string> read_until_closed();
    // Leaves at once: the socket is shut down (a FIN) without a TLS close_notify.
    void abort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The HTTP/2 client preface followed by an empty SETTINGS frame.
std::string http2_preface();
// One HTTP/2 frame: its 9-byte header and `payload`.
std::string http2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                        const std::string& payload);
// A request's HEADERS frame (END_HEADERS; END_STREAM when `end_stream`), HPACK-coded without
// indexing or compression; `more_hpack` is appended to the block as it is.
std::string http2_headers(std::uint32_t stream, const std::string& method, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          bool end_stream, const std::string& more_hpack = {});
// A SETTINGS frame with the given (identifier, value) entries.
std::string http2_settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries);

struct Http2Frame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
};
// The frames of what a server sent; a trailing partial frame is left out.
std::vector<Http2Frame> http2_frames(const std::string& bytes);
// The same for a stream read piece by piece: takes the whole frames off the front of `bytes`.
std::vector<Http2Frame> take_http2_frames(std::string& bytes);

}  // namespace quorvane::test_support
