#include "core/pairing/key_schedule.hpp"

#include "core/base/base64.hpp"
#include "core/base/json/codec.hpp"
#include "core/pairing/canonical_json.hpp"
#include "core/pairing/protocol_labels.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>

namespace quorvane::pairing {
namespace {

// The transcript both sides hash: the start as received, the challenge as sent, the accepted
// list. The canonical form reorders the members, so their order here does not matter.
struct PairingTranscript {
    base::Uuid pairing_id;
    base::Uuid workspace_system_id;
    std::string client_name;
    std::string client_ephemeral_public_key;
    std::string client_nonce;
    std::vector<std::string> requested_capabilities;
    base::Uuid device_id;
    std::string agent_ephemeral_public_key;
    std::string agent_nonce;
    std::string agent_version;
    std::vector<std::string> available_capabilities;
    std::vector<std::string> accepted_capabilities;
};

// OpenSSL's HMAC, SHA-256 and X25519 do not fail on valid inputs of these fixed sizes; a failure
// means a broken crypto library, and the process stops rather than hand out a wrong key.
[[noreturn]] void crypto_broken() {
    std::abort();
}

EVP_MAC* hmac_algorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const noexcept { EVP_MAC_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

}  // namespace
}  // namespace quorvane::pairing

template <>
struct quorvane::json::Record<quorvane::pairing::PairingTranscript> {
    using T = quorvane::pairing::PairingTranscript;
    static constexpr std::string_view name = "PairingTranscript";
    static constexpr auto fields = std::make_tuple(
        field("pairing_id", &T::pairing_id), field("workspace_system_id", &T::workspace_system_id),
        field("client_name", &T::client_name),
        field("client_ephemeral_public_key", &T::client_ephemeral_public_key),
        field("client_nonce", &T::client_nonce),
        field("requested_capabilities", &T::requested_capabilities),
        field("device_id", &T::device_id),
        field("agent_ephemeral_public_key", &T::agent_ephemeral_public_key),
        field("agent_nonce", &T::agent_nonce), field("agent_version", &T::agent_version),
        field("available_capabilities", &T::available_capabilities),
        field("accepted_capabilities", &T::accepted_capabilities));
};

namespace quorvane::pairing {

Secret32::~Secret32() {
    wipe(bytes_);
}

void wipe(std::span<std::uint8_t> bytes) noexcept {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes32 sha256(std::span<const std::uint8_t> data) {
    Bytes32 out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
        crypto_broken();
    }
    return out;
}

Bytes32 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    EVP_MAC* mac = hmac_algorithm();
    if (mac == nullptr) crypto_broken();
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    // HMAC takes an empty key; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* key_data = key.empty() ? &kEmpty : key.data();
    Bytes32 out{};
    std::size_t len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key_data, key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size()) {
        crypto_broken();
    }
    return out;
}

Result<Bytes32> x25519_public_key(const Secret32& secret) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.bytes().data(), 32));
    Bytes32 out{};
    std::size_t len = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != 32) {
        return PairingErrorKind::KeyDerivation;
    }
    return out;
}

Result<Secret32> x25519(const Secret32& secret, const Bytes32& peer_public_key) {
    Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.bytes().data(), 32));
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(), 32));
    if (!own || !peer) return PairingErrorKind::KeyDerivation;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    Secret32 shared;
    std::size_t len = 32;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.bytes().data(), &len) != 1 || len != 32) {
        return PairingErrorKind::KeyDerivation;
    }
    // RFC 7748 section 6.1: a low-order peer key gives all zeros; refuse it (OpenSSL does too).
    std::uint8_t any = 0;
    for (auto b : shared.bytes()) any |= b;
    if (any == 0) return PairingErrorKind::KeyDerivation;
    return shared;
}

Secret32 hkdf_extract(std::span<const std::uint8_t> salt, const Secret32& input_key) {
    return Secret32(hmac_sha256(salt, input_key.bytes()));
}

Secret32 hkdf_expand32(const Secret32& extracted_key, std::span<const std::uint8_t> info) {
    std::vector<std::uint8_t> block(info.begin(), info.end());
    block.push_back(0x01);
    return Secret32(hmac_sha256(extracted_key.bytes(), block));
}

Bytes32 hmac_label_tag(const Secret32& key, std::string_view label, const Bytes32& value) {
    std::vector<std::uint8_t> data(label.begin(), label.end());
    data.insert(data.end(), value.begin(), value.end());
    return hmac_sha256(key.bytes(), data);
}

Secret32 derive_pairing_key(const Secret32& shared_secret, std::span<const std::uint8_t> salt) {
    const Secret32 extracted = hkdf_extract(salt, shared_secret);
    return hkdf_expand32(extracted, as_bytes(kPairingKeyInfoLabel));
}

Result<std::string> transcript_text(const payloads::PairingStartPayload& start,
                                    const payloads::PairingChallengePayload& challenge,
                                    const std::vector<std::string>& accepted_capabilities) {
    const PairingTranscript transcript{start.pairing_id,
                                       start.workspace_system_id,
                                       start.client_name,
                                       start.client_ephemeral_public_key,
                                       start.client_nonce,
                                       start.requested_capabilities,
                                       challenge.device_id,
                                       challenge.agent_ephemeral_public_key,
                                       challenge.agent_nonce,
                                       challenge.agent_version,
                                       challenge.available_capabilities,
                                       accepted_capabilities};
    auto text = canonical_json::to_vec(json::write(transcript));
    if (!text) return PairingError{PairingErrorKind::Canonicalize, Cause::of(text.error())};
    return std::move(*text);
}

Result<Bytes32> transcript_hash(const payloads::PairingStartPayload& start,
                                const payloads::PairingChallengePayload& challenge,
                                const std::vector<std::string>& accepted_capabilities) {
    auto text = transcript_text(start, challenge, accepted_capabilities);
    if (!text) return text.error();
    return sha256(as_bytes(*text));
}

std::string comparison_code_of_tag(const Bytes32& tag) {
    const std::uint32_t n = (std::uint32_t{tag[0]} << 24) | (std::uint32_t{tag[1]} << 16) |
                            (std::uint32_t{tag[2]} << 8) | std::uint32_t{tag[3]};
    std::string code = std::to_string(n % 1'000'000u);
    return std::string(6 - code.size(), '0') + code;
}

std::string comparison_code(const Secret32& pairing_key, const Bytes32& transcript_hash) {
    return comparison_code_of_tag(
        hmac_label_tag(pairing_key, kComparisonCodeLabel, transcript_hash));
}

Result<Bytes32> decode_digest32(std::string_view text) {
    auto decoded = base::decode_base64(text);
    if (!decoded) {
        return PairingError{PairingErrorKind::InvalidBase64, Cause::of(decoded.error())};
    }
    if (decoded->size() != 32) return PairingErrorKind::InvalidLength;
    Bytes32 out{};
    std::copy(decoded->begin(), decoded->end(), out.begin());
    return out;
}

Result<void> verify_client_proof(const Secret32& pairing_key, const Bytes32& transcript_hash,
                                 std::string_view client_proof) {
    auto proof = decode_digest32(client_proof);
    if (!proof) return proof.error();
    const Bytes32 expected = hmac_label_tag(pairing_key, kClientProofLabel, transcript_hash);
    if (CRYPTO_memcmp(proof->data(), expected.data(), expected.size()) != 0) {
        return PairingErrorKind::InvalidProof;
    }
    return {};
}

Bytes32 agent_proof(const Secret32& pairing_key, const Bytes32& transcript_hash) {
    return hmac_label_tag(pairing_key, kAgentProofLabel, transcript_hash);
}

Secret32 credential_secret(const Secret32& pairing_key, const Bytes32& transcript_hash) {
    const Secret32 extracted = hkdf_extract(transcript_hash, pairing_key);
    return hkdf_expand32(extracted, as_bytes(kCredentialInfoLabel));
}

}  // namespace quorvane::pairing
