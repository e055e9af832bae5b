#include "core/base/tls_policy.hpp"

#include "core/base/openssl_errors.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvane::base {
namespace {

constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kHybridGroup = "X25519MLKEM768";

bool openssl_knows_group(const char* name) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> probe(SSL_CTX_new(TLS_method()),
                                                            &SSL_CTX_free);
    const bool known = probe && SSL_CTX_set1_groups_list(probe.get(), name) == 1;
    ERR_clear_error();
    return known;
}

std::mutex g_mutex;
std::atomic<bool> g_installed{false};

// The policy's probe of the linked OpenSSL builds a context, which loads the configuration
// file and fetches every algorithm of the default provider: milliseconds that a process which
// never speaks TLS (a per-user worker's one request) should not pay. It runs once, on the first
// call after the install, from whichever thread makes it.
const TlsPolicy& linked_policy() {
    static const TlsPolicy policy = [] {
        OPENSSL_init_ssl(0, nullptr);
        return TlsPolicy::for_linked_openssl();
    }();
    return policy;
}

}  // namespace

TlsPolicy TlsPolicy::for_linked_openssl() {
    TlsPolicy policy;
    policy.tls13_suites_ = kTls13Suites;
    policy.tls12_ciphers_ = kTls12Ciphers;
    if (openssl_knows_group(kHybridGroup)) policy.groups_.emplace_back(kHybridGroup);
    for (const char* group : {"X25519", "secp256r1", "secp384r1"})
        policy.groups_.emplace_back(group);
    return policy;
}

Result<void, TlsPolicyError> TlsPolicy::apply(SSL_CTX* context) const {
    std::string groups;
    for (const auto& g : groups_) {
        if (!groups.empty()) groups += ':';
        groups += g;
    }
    ERR_clear_error();
    const bool ok = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
                    SSL_CTX_set_ciphersuites(context, tls13_suites_.c_str()) == 1 &&
                    SSL_CTX_set_cipher_list(context, tls12_ciphers_.c_str()) == 1 &&
                    SSL_CTX_set1_groups_list(context, groups.c_str()) == 1;
    if (!ok)
        return TlsPolicyError{TlsPolicyErrorKind::Apply,
                              Cause::text(openssl_errors("unknown OpenSSL error"))};
    return {};
}

Result<void, TlsPolicyError> install_process_tls_policy() {
    std::lock_guard lock(g_mutex);
    if (g_installed.load(std::memory_order_acquire)) return TlsPolicyErrorKind::AlreadyInstalled;
    g_installed.store(true, std::memory_order_release);
    return {};
}

const TlsPolicy* process_tls_policy() noexcept {
    if (!g_installed.load(std::memory_order_acquire)) return nullptr;
    return &linked_policy();
}

}  // namespace quorvane::base
