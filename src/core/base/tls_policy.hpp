#pragma once

#include "core/base/error.hpp"

#include <openssl/types.h>

#include <string>
#include <vector>

namespace quorvane::base {

enum class TlsPolicyErrorKind { AlreadyInstalled, Apply };

constexpr ErrorInfo describe(TlsPolicyErrorKind kind) noexcept {
    using enum TlsPolicyErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case AlreadyInstalled: return {"AlreadyInstalled", "a process TLS policy is already installed"};
    case Apply: return {"Apply", "failed to apply the TLS policy", true};
    }
    return {"Unknown", "unknown TLS policy error"};
}

using TlsPolicyError = Error<TlsPolicyErrorKind>;

// The process's one set of TLS parameters: protocol versions 1.2 and 1.3, the cipher suites and
// the key-exchange groups in order of preference. Every TLS context the process builds, server
// or client, takes its parameters from the installed policy through apply().
class TlsPolicy {
public:
    // The policy for the linked OpenSSL: the three TLS 1.3 suites, the six ECDHE suites of
    // TLS 1.2, and X25519MLKEM768 (only when this OpenSSL knows it), X25519, secp256r1 and
    // secp384r1.
    static TlsPolicy for_linked_openssl();

    // OpenSSL's names, colon-separated, in order of preference.
    const std::string& tls13_suites() const noexcept { return tls13_suites_; }
    const std::string& tls12_ciphers() const noexcept { return tls12_ciphers_; }
    const std::vector<std::string>& groups() const noexcept { return groups_; }

    // Sets versions, suites and groups on a context.
    Result<void, TlsPolicyError> apply(SSL_CTX* context) const;

private:
    std::string tls13_suites_;
    std::string tls12_ciphers_;
    std::vector<std::string> groups_;
};

// Makes the policy for the linked OpenSSL the process's; a second call fails with
// AlreadyInstalled. The policy itself (and OpenSSL's initialisation with its configuration file)
// is built on the first process_tls_policy() after it and kept until the process ends.
Result<void, TlsPolicyError> install_process_tls_policy();

// The installed policy; null before install_process_tls_policy() succeeded. Safe from any
// thread.
const TlsPolicy* process_tls_policy() noexcept;

}  // namespace quorvane::base
