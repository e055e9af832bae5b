#pragma once

// The cryptographic steps of pairing between the key agreement and the credential: X25519,
// the HKDF-SHA-256 and HMAC-SHA-256 helpers, the pairing key, the transcript hash, the
// comparison code and the proofs. The client computes the same values from the same inputs.

#include "core/pairing/pairing_error.hpp"
#include "core/payloads/pairing_records.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pairing {

using Bytes32 = std::array<std::uint8_t, 32>;

// 32 secret bytes that are wiped when the value goes away (every copy wipes its own).
class Secret32 {
public:
    Secret32() = default;
    explicit Secret32(const Bytes32& bytes) noexcept : bytes_(bytes) {}
    Secret32(const Secret32&) = default;
    Secret32& operator=(const Secret32&) = default;
    ~Secret32();

    const Bytes32& bytes() const noexcept { return bytes_; }
    Bytes32& bytes() noexcept { return bytes_; }

private:
    Bytes32 bytes_{};
};

// Wipes memory that held a secret.
void wipe(std::span<std::uint8_t> bytes) noexcept;

std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept;

Bytes32 sha256(std::span<const std::uint8_t> data);
Bytes32 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// X25519 (RFC 7748): the public key of a secret, and the shared secret with a peer's public key.
// An all-zero shared secret (a low-order peer key) is refused with KeyDerivation.
Result<Bytes32> x25519_public_key(const Secret32& secret);
Result<Secret32> x25519(const Secret32& secret, const Bytes32& peer_public_key);

// HKDF-SHA-256 (RFC 5869) with a 32-byte output.
Secret32 hkdf_extract(std::span<const std::uint8_t> salt, const Secret32& input_key);
Secret32 hkdf_expand32(const Secret32& extracted_key, std::span<const std::uint8_t> info);

// HMAC-SHA-256 keyed with `key` over the label followed by the value.
Bytes32 hmac_label_tag(const Secret32& key, std::string_view label, const Bytes32& value);

// Extract with `salt` (client nonce then agent nonce), expand with the pairing-key label.
Secret32 derive_pairing_key(const Secret32& shared_secret, std::span<const std::uint8_t> salt);

// SHA-256 of the canonical JSON of the twelve transcript members.
Result<Bytes32> transcript_hash(const payloads::PairingStartPayload& start,
                                const payloads::PairingChallengePayload& challenge,
                                const std::vector<std::string>& accepted_capabilities);

// The canonical text that transcript_hash hashes.
Result<std::string> transcript_text(const payloads::PairingStartPayload& start,
                                    const payloads::PairingChallengePayload& challenge,
                                    const std::vector<std::string>& accepted_capabilities);

// The six digits of a comparison tag: its first four bytes big-endian, modulo 1,000,000.
std::string comparison_code_of_tag(const Bytes32& tag);
std::string comparison_code(const Secret32& pairing_key, const Bytes32& transcript_hash);

// Canonical padded base64 of exactly 32 bytes.
Result<Bytes32> decode_digest32(std::string_view text);

// Checks the client's proof in constant time.
Result<void> verify_client_proof(const Secret32& pairing_key, const Bytes32& transcript_hash,
                                 std::string_view client_proof);

// The agent's proof and the credential secret of a confirmed pairing.
Bytes32 agent_proof(const Secret32& pairing_key, const Bytes32& transcript_hash);
Secret32 credential_secret(const Secret32& pairing_key, const Bytes32& transcript_hash);

}  // namespace quorvane::pairing
