#include "core/relay/trust_anchors.hpp"

#include "core/base/openssl_errors.hpp"
#include "core/base/tls_policy.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace quorvane::relay {
namespace {

std::string openssl_text() {
    return base::openssl_errors("unknown TLS library error");
}

}  // namespace

quorvane::Result<std::shared_ptr<boost::asio::ssl::context>, Cause> build_relay_tls_context(
    std::span<const std::string_view> anchors) {
    namespace ssl = boost::asio::ssl;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX* raw = context->native_handle();
    if (const base::TlsPolicy* policy = base::process_tls_policy()) {
        if (auto applied = policy->apply(raw); !applied) {
            return Cause::text(applied.error().message());
        }
    } else if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1) {
        return Cause::text(openssl_text());
    }
    SSL_CTX_set_options(raw, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);

    // A store of our own: the context's default one may have been pointed at system paths.
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return Cause::text(openssl_text());
    SSL_CTX_set_cert_store(raw, store);
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const std::string_view pem = anchors[i];
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (certificate == nullptr) {
            return Cause::text("trust anchor " + std::to_string(i) +
                               " does not read: " + openssl_text());
        }
        const int added = X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
        // The same root twice in a bundle is harmless.
        if (added != 1) ERR_clear_error();
    }
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    return context;
}

}  // namespace quorvane::relay
