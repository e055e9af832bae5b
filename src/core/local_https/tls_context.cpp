#include "core/local_https/tls_context.hpp"

#include "core/base/openssl_errors.hpp"
#include "core/base/tls_policy.hpp"
#include "core/identity/tls_identity.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

namespace quorvane::local_https {
namespace {

namespace ssl = boost::asio::ssl;

using Context = std::shared_ptr<ssl::context>;

// The wire form of the offered protocols: each name behind its one-byte length.
constexpr std::array<unsigned char, 12> kAlpnWire = {2,   'h', '2', 8,   'h', 't',
                                                     't', 'p', '/', '1', '.', '1'};

using base::openssl_errors;

// Reads a whole file of at most the PEM size bound, refusing anything but a regular file.
Result<std::string, Cause> read_pem_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Cause::os_errno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return Cause::os_errno(e);
    }
    if (!S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > identity::kMaxTlsFileBytes) {
        ::close(fd);
        return Cause::text("not a regular PEM file within the size bound");
    }
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return Cause::os_errno(e);
        }
        if (n == 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (text.size() > identity::kMaxTlsFileBytes) {
            ::close(fd);
            return Cause::text("not a regular PEM file within the size bound");
        }
    }
    ::close(fd);
    return text;
}

int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length,
                const unsigned char* offered, unsigned int offered_length, void*) {
    unsigned char* chosen = nullptr;
    // The server's order decides: "h2" wins whenever the client offers it.
    if (SSL_select_next_proto(&chosen, out_length, kAlpnWire.data(), kAlpnWire.size(), offered,
                              offered_length) != OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

struct BioDeleter {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct X509Deleter {
    void operator()(X509* x) const noexcept { X509_free(x); }
};

BIO* memory_bio(std::string_view text) {
    return BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
}

}  // namespace

Result<Context, Cause> build_server_tls_context_from_pem(std::string_view certificate_pem,
                                                         std::string_view private_key_pem) {
    const base::TlsPolicy* policy = base::process_tls_policy();
    if (policy == nullptr) return Cause::text("the process TLS policy is not installed");
    ERR_clear_error();

    Context context;
    try {
        context = std::make_shared<ssl::context>(ssl::context::tls_server);
    } catch (const std::exception& e) {
        return Cause::text(e.what());
    }
    SSL_CTX* native = context->native_handle();
    if (auto applied = policy->apply(native); !applied) return Cause::of(applied.error());
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);

    std::unique_ptr<BIO, BioDeleter> certificates(memory_bio(certificate_pem));
    if (!certificates) return Cause::text(openssl_errors("cannot read the certificate file"));
    bool first = true;
    for (;;) {
        std::unique_ptr<X509, X509Deleter> certificate(
            PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        const bool ok = first ? SSL_CTX_use_certificate(native, certificate.get()) == 1
                              : SSL_CTX_add1_chain_cert(native, certificate.get()) == 1;
        if (!ok) return Cause::text(openssl_errors("the certificate was refused"));
        first = false;
    }
    if (first) {
        ERR_clear_error();
        return Cause::text("no certificate found in the certificate file");
    }
    ERR_clear_error();  // the end of the PEM data is queued as an error

    std::unique_ptr<BIO, BioDeleter> keys(memory_bio(private_key_pem));
    if (!keys) return Cause::text(openssl_errors("cannot read the private key file"));
    // The PEM reader takes the PKCS #8, PKCS #1 and SEC1 forms alike.
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(
        PEM_read_bio_PrivateKey(keys.get(), nullptr, nullptr, nullptr));
    if (!key) {
        ERR_clear_error();
        return Cause::text("no private key found in the private key file");
    }
    std::unique_ptr<EVP_PKEY, KeyDeleter> second(
        PEM_read_bio_PrivateKey(keys.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (second) return Cause::text("more than one private key in the private key file");
    if (SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
        return Cause::text(openssl_errors("the private key does not match the certificate"));
    }
    SSL_CTX_set_alpn_select_cb(native, &select_alpn, nullptr);
    return context;
}

Result<Context, Cause> build_server_tls_context(const std::filesystem::path& certificate_file,
                                                const std::filesystem::path& private_key_file) {
    auto certificate = read_pem_file(certificate_file);
    if (!certificate) return certificate.error();
    auto key = read_pem_file(private_key_file);
    if (!key) return key.error();
    return build_server_tls_context_from_pem(*certificate, *key);
}

}  // namespace quorvane::local_https
