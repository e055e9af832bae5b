#pragma once

#include "core/base/error.hpp"
#include "core/identity/credential_store_error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::identity {

inline constexpr const char* kTlsCertificateFileName = "tls-certificate.pem";
inline constexpr const char* kTlsPrivateKeyFileName = "tls-private-key.pem";
inline constexpr std::uintmax_t kMaxTlsFileBytes = 65536;
// The name the certificate carries when the host name could not be read.
inline constexpr std::string_view kUnknownHostName = "unknown-host";

// The agent's self-signed server certificate: where its two PEM files lie, and the fingerprint
// that clients pin.
struct TlsIdentity {
    std::filesystem::path certificate_path;
    std::filesystem::path private_key_path;
    // Standard padded base64 of the SHA-256 of the certificate's DER bytes (44 characters).
    std::string certificate_sha256;
};

// Loads the pair from the state directory, or, when neither file exists, generates an ECDSA
// P-256 key and a certificate for `host_name` and "localhost" and stores both, each file created
// once and completely or not at all. One file without the other is an error that is never
// repaired here. Blocking.
Result<TlsIdentity, CredentialStoreError> load_or_create_tls_identity(
    const std::filesystem::path& state_directory, std::string_view host_name);

// The PEM texts of a fresh key (unencrypted PKCS #8) and of a self-signed certificate for the
// given names, in this order. A name that is an IPv4 or IPv6 address becomes an IP-address
// entry, any other a DNS name; a name that is not ASCII fails.
struct GeneratedTls {
    std::string private_key_pem;
    std::string certificate_pem;
};
Result<GeneratedTls, CredentialStoreError> generate_tls(std::string_view host_name);

// The fingerprint of the first PEM block of a certificate text; its label is not checked.
Result<std::string, CredentialStoreError> certificate_fingerprint(std::string_view certificate_pem);

// The fingerprint of a certificate's DER bytes: the padded base64 of their SHA-256.
Result<std::string, CredentialStoreError> der_certificate_fingerprint(
    std::span<const std::uint8_t> certificate_der);

}  // namespace quorvane::identity
