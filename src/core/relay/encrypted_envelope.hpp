#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/pairing/key_schedule.hpp"
#include "core/protocol/managed_request.hpp"
#include "core/relay/relay_error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvane::relay {

inline constexpr std::uint8_t kEnvelopeVersion = 1;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
// AES-GCM's own bound on what one key and nonce may seal, with margin.
inline constexpr std::uint64_t kMaxSealedBytes = std::uint64_t{1} << 36;

// A sealed request or answer between a paired app and the agent. The binary members are kept as
// received base64 text; only opening decodes them.
struct EncryptedEnvelope {
    std::uint8_t version = kEnvelopeVersion;
    base::Uuid message_id;
    std::string sender_device_id;
    std::string recipient_device_id;
    std::string key_id;
    std::string nonce;
    std::string ciphertext;
    std::string tag;
    friend bool operator==(const EncryptedEnvelope&, const EncryptedEnvelope&) = default;
};

// One JSON object, every member required, any repeated member refused; a fault is Json.
Result<EncryptedEnvelope> read_envelope(std::string_view text);
std::string write_envelope(const EncryptedEnvelope& envelope);

// The 24-character name of a credential secret: base64 of the first 16 bytes of
// SHA-256(key-id label || secret).
std::string relay_key_id(const pairing::Bytes32& secret);

// The first credential of `list` whose secret has this key id; secrets that are not canonical
// base64 of 32 bytes are skipped. No match is UnknownCredential.
Result<credentials::StoredCredential> find_credential_in(
    const std::vector<credentials::StoredCredential>& list, std::string_view key_id);

// The same over the credential store, read afresh under its lock.
Result<credentials::StoredCredential> find_credential_by_key_id(
    const credentials::CredentialStore& store, std::string_view key_id);

// HKDF-SHA-256 of the secret, salted with both device ids in byte order; the same key either way.
pairing::Secret32 derive_session_key(const pairing::Bytes32& secret, std::string_view device_a,
                                     std::string_view device_b);

// The associated data: version, lower-case hyphenated message id, sender, recipient and key id,
// joined by line feeds.
std::string envelope_aad(const EncryptedEnvelope& envelope);

// Checks the key id and the tag and returns the plaintext; the plaintext is not interpreted.
Result<std::string> decrypt_envelope(const EncryptedEnvelope& envelope,
                                     const pairing::Bytes32& secret);

// decrypt_envelope, then the plaintext read as one ManagedRequest (a fault is Json).
Result<protocol::ManagedRequest> open_envelope(const EncryptedEnvelope& envelope,
                                               const pairing::Bytes32& secret);

// Seals `plaintext` from this agent to `peer_device_id` with a fresh random nonce and message id.
Result<EncryptedEnvelope> seal_envelope(std::span<const std::uint8_t> plaintext,
                                        const pairing::Bytes32& secret,
                                        std::string_view own_device_id,
                                        std::string_view peer_device_id);

}  // namespace quorvane::relay

template <>
struct quorvane::json::Record<quorvane::relay::EncryptedEnvelope> {
    using M = quorvane::relay::EncryptedEnvelope;
    static constexpr std::string_view name = "EncryptedEnvelope";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr Forms forms = Forms::ObjectOnly;  // the relay sends objects only
    static constexpr auto fields = std::make_tuple(
        field("version", &M::version), field("messageID", &M::message_id),
        field("senderDeviceID", &M::sender_device_id),
        field("recipientDeviceID", &M::recipient_device_id), field("keyID", &M::key_id),
        field("nonce", &M::nonce), field("ciphertext", &M::ciphertext), field("tag", &M::tag));
};
