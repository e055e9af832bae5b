#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/client_error.hpp"

namespace quorvane::client {

// A blocking TLS connection to the agent over TCP. The agent's certificate is self-signed, so no
// authority vouches for it: the connection is trusted by its certificate's fingerprint (padded
// base64 of the SHA-256 of the DER certificate), which the caller compares or records.
class TlsConnection {
public:
    struct Options {
        std::string host;
        std::uint16_t port = 0;
        std::string alpn;  // one protocol offered by ALPN ("h2" or "http/1.1"); empty offers none
        // When set, the handshake's certificate must have this fingerprint.
        std::optional<std::string> expected_certificate_sha256;
        std::chrono::seconds io_timeout{30};
        // When set, the local address the connection is made from (another peer on loopback,
        // 127.0.0.2 say); by default the system picks it.
        std::string source_address{};
    };

    static Result<TlsConnection> connect(const Options& options);

    TlsConnection(TlsConnection&&) noexcept = default;
    TlsConnection& operator=(TlsConnection&&) noexcept = default;
    ~TlsConnection();

    const std::string& certificate_sha256() const noexcept { return certificate_sha256_; }
    // The protocol the agent chose by ALPN; empty when it chose none.
    const std::string& alpn() const noexcept { return alpn_; }
    // The TLS session, for a caller that drives the connection itself (non-blocking, say); its
    // descriptor is SSL_get_fd of it. The connection keeps owning both.
    SSL* native_handle() const noexcept { return ssl_.get(); }

    Result<void> write_all(std::string_view bytes);
    // Up to `size` bytes; 0 when the agent closed the connection.
    Result<std::size_t> read_some(char* data, std::size_t size);

private:
    struct SslFree {
        void operator()(SSL* ssl) const noexcept;
    };
    struct CtxFree {
        void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
    };
    TlsConnection() = default;

    std::unique_ptr<SSL_CTX, CtxFree> ctx_;
    std::unique_ptr<SSL, SslFree> ssl_;
    std::string certificate_sha256_;
    std::string alpn_;
};

}  // namespace quorvane::client
