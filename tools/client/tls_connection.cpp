#include "client/tls_connection.hpp"

#include "core/base/openssl_errors.hpp"
#include "core/base/tls_policy.hpp"
#include "core/identity/tls_identity.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::client {
namespace {

std::string openssl_text(std::string_view what) {
    std::string out(what);
    if (const std::string queued = base::openssl_errors(); !queued.empty()) {
        out.append(": ").append(queued);
    }
    return out;
}

Result<int> connect_tcp(const std::string& host, std::uint16_t port, std::chrono::seconds timeout,
                        const std::string& source_address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return client_error(ClientErrorKind::Connect, ::gai_strerror(rc));
    }
    addrinfo* source = nullptr;
    if (!source_address.empty()) {
        addrinfo numeric{};
        numeric.ai_flags = AI_NUMERICHOST;
        numeric.ai_socktype = SOCK_STREAM;
        if (const int rc = ::getaddrinfo(source_address.c_str(), nullptr, &numeric, &source);
            rc != 0) {
            ::freeaddrinfo(found);
            return client_error(ClientErrorKind::Connect, ::gai_strerror(rc));
        }
    }
    int last_errno = 0;
    int fd = -1;
    for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last_errno = errno;
            continue;
        }
        if ((source != nullptr && ::bind(fd, source->ai_addr, source->ai_addrlen) != 0) ||
            ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            last_errno = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (source != nullptr) ::freeaddrinfo(source);
    if (fd < 0) return os_error(ClientErrorKind::Connect, last_errno);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

Result<std::string> peer_fingerprint(SSL* ssl) {
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr) return client_error(ClientErrorKind::Tls, "the agent sent no certificate");
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    X509_free(cert);
    if (length <= 0) return client_error(ClientErrorKind::Tls, openssl_text("encoding failed"));
    // The agent's own fingerprint of its certificate, so that the two always agree.
    auto fingerprint = identity::der_certificate_fingerprint(
        std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    if (!fingerprint) return ClientError{ClientErrorKind::Tls, Cause::of(fingerprint.error())};
    return std::move(*fingerprint);
}

// The process's TLS policy; a program that installed none gets the same policy built here.
const base::TlsPolicy& client_tls_policy() {
    if (const base::TlsPolicy* installed = base::process_tls_policy()) return *installed;
    static const base::TlsPolicy own = base::TlsPolicy::for_linked_openssl();
    return own;
}

}  // namespace

void TlsConnection::SslFree::operator()(SSL* ssl) const noexcept {
    // One close_notify, without waiting for the agent's.
    SSL_shutdown(ssl);
    const int fd = SSL_get_fd(ssl);
    SSL_free(ssl);
    if (fd >= 0) ::close(fd);
}

TlsConnection::~TlsConnection() = default;

Result<TlsConnection> TlsConnection::connect(const Options& options) {
    // OpenSSL writes to the socket with plain write(): an agent that has already answered and
    // closed (a refused body, say) must make the write fail with EPIPE, not end the process.
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });

    TlsConnection c;
    c.ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!c.ctx_) return client_error(ClientErrorKind::Tls, openssl_text("no TLS context"));
    if (auto applied = client_tls_policy().apply(c.ctx_.get()); !applied) {
        return ClientError{ClientErrorKind::Tls, Cause::of(applied.error())};
    }
    // No authority signs the agent's certificate; the fingerprint check below stands in for it.
    SSL_CTX_set_verify(c.ctx_.get(), SSL_VERIFY_NONE, nullptr);
    if (!options.alpn.empty()) {
        std::vector<unsigned char> alpn;
        alpn.push_back(static_cast<unsigned char>(options.alpn.size()));
        alpn.insert(alpn.end(), options.alpn.begin(), options.alpn.end());
        if (SSL_CTX_set_alpn_protos(c.ctx_.get(), alpn.data(),
                                    static_cast<unsigned>(alpn.size())) != 0) {
            return client_error(ClientErrorKind::Tls, openssl_text("ALPN refused"));
        }
    }

    auto fd = connect_tcp(options.host, options.port, options.io_timeout, options.source_address);
    if (!fd) return fd.error();
    c.ssl_.reset(SSL_new(c.ctx_.get()));
    if (!c.ssl_) {
        ::close(*fd);
        return client_error(ClientErrorKind::Tls, openssl_text("no TLS session"));
    }
    SSL_set_fd(c.ssl_.get(), *fd);
    if (SSL_connect(c.ssl_.get()) != 1) {
        return client_error(ClientErrorKind::Tls, openssl_text("handshake failed"));
    }
    auto fingerprint = peer_fingerprint(c.ssl_.get());
    if (!fingerprint) return fingerprint.error();
    c.certificate_sha256_ = std::move(*fingerprint);
    if (options.expected_certificate_sha256 &&
        *options.expected_certificate_sha256 != c.certificate_sha256_) {
        return client_error(
            ClientErrorKind::CertificateMismatch,
            "expected " + *options.expected_certificate_sha256 + ", got " + c.certificate_sha256_);
    }
    const unsigned char* chosen = nullptr;
    unsigned int chosen_length = 0;
    SSL_get0_alpn_selected(c.ssl_.get(), &chosen, &chosen_length);
    c.alpn_.assign(reinterpret_cast<const char*>(chosen), chosen_length);
    return c;
}

Result<void> TlsConnection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t written = 0;
        if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written) != 1) {
            return client_error(ClientErrorKind::Tls, openssl_text("write failed"));
        }
        bytes.remove_prefix(written);
    }
    return {};
}

Result<std::size_t> TlsConnection::read_some(char* data, std::size_t size) {
    std::size_t got = 0;
    if (SSL_read_ex(ssl_.get(), data, size, &got) == 1) return got;
    const int reason = SSL_get_error(ssl_.get(), 0);
    if (reason == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    if (reason == SSL_ERROR_SYSCALL && errno == EAGAIN) {
        return client_error(ClientErrorKind::Tls, "read timed out");
    }
    return client_error(ClientErrorKind::Tls, openssl_text("read failed"));
}

}  // namespace quorvane::client
