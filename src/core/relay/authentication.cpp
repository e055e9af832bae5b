#include "core/relay/authentication.hpp"

#include "core/base/base64.hpp"
#include "core/pairing/protocol_labels.hpp"
#include "core/relay/read_json.hpp"

#include <chrono>
#include <utility>

namespace quorvane::relay {

Result<std::string> identity_public_key(const pairing::Secret32& identity_key) {
    // X25519 of a 32-byte scalar with the base point cannot fail; the helper's error path is
    // for OpenSSL itself breaking, which leaves no key to announce.
    auto public_key = pairing::x25519_public_key(identity_key);
    if (!public_key) return RelayErrorKind::Cryptography;
    return base::encode_base64(*public_key);
}

Result<RelayAuthenticationResponse> authentication_proof(
    const RelayAuthenticationChallenge& challenge, std::string_view relay_device_id,
    const pairing::Secret32& identity_key, std::int64_t now_milliseconds) {
    if (challenge.version != kAuthenticationVersion) return RelayErrorKind::InvalidMessage;
    if (challenge.expires_at_milliseconds < now_milliseconds) {
        return RelayErrorKind::InvalidMessage;
    }
    auto peer = pairing::decode_digest32(challenge.server_ephemeral_public_key);
    if (!peer) return RelayErrorKind::InvalidMessage;
    auto nonce = base::decode_base64(challenge.nonce);
    if (!nonce) return RelayErrorKind::InvalidMessage;

    auto public_key = identity_public_key(identity_key);
    if (!public_key) return RelayErrorKind::InvalidMessage;

    // OpenSSL refuses an all-zero shared secret (a low-order server key); that is a challenge
    // no honest relay sends, so it is refused like any other bad challenge.
    auto shared = pairing::x25519(identity_key, *peer);
    if (!shared) return RelayErrorKind::InvalidMessage;
    const pairing::Secret32 extracted = pairing::hkdf_extract(*nonce, *shared);
    const pairing::Secret32 proof_key =
        pairing::hkdf_expand32(extracted, pairing::as_bytes(pairing::kRelayProofKeyLabel));

    const std::string challenge_id = challenge.challenge_id.to_string();
    std::string transcript;
    transcript.reserve(64 + challenge.nonce.size() + relay_device_id.size() +
                       challenge.server_ephemeral_public_key.size());
    transcript.append("1\n")
        .append(challenge_id)
        .append("\n")
        .append(challenge.nonce)
        .append("\n")
        .append(relay_device_id)
        .append("\n")
        .append(kAgentRole)
        .append("\n")
        .append(*public_key)
        .append("\n")
        .append(challenge.server_ephemeral_public_key);
    const pairing::Bytes32 mac =
        pairing::hmac_sha256(proof_key.bytes(), pairing::as_bytes(transcript));

    RelayAuthenticationResponse response;
    response.challenge_id = challenge.challenge_id;
    response.device_id = std::string(relay_device_id);
    response.identity_public_key = std::move(*public_key);
    response.proof = base::encode_base64(mac);
    return response;
}

Result<RelayAuthenticationResponse> authentication_proof(
    const RelayAuthenticationChallenge& challenge, std::string_view relay_device_id,
    const pairing::Secret32& identity_key) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return authentication_proof(challenge, relay_device_id, identity_key,
                                static_cast<std::int64_t>(now.count()));
}

Result<RelayAuthenticationChallenge> read_authentication_challenge(std::string_view text) {
    return detail::read_json<RelayAuthenticationChallenge>(text);
}

Result<RelayAuthenticationAccepted> read_authentication_accepted(std::string_view text) {
    return detail::read_json<RelayAuthenticationAccepted>(text);
}

std::string write_authentication_request(const RelayAuthenticationRequest& request) {
    return json::write(request);
}

std::string write_authentication_response(const RelayAuthenticationResponse& response) {
    return json::write(response);
}

}  // namespace quorvane::relay
