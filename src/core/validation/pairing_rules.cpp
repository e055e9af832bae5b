#include "core/validation/pairing_rules.hpp"

#include "core/validation/shared_rules.hpp"

namespace quorvane::validation {
namespace {

constexpr std::size_t kMaxClientNameChars = 80;
constexpr std::size_t kMaxAgentVersionChars = 40;

}  // namespace

Result<> validate_pairing_start(const payloads::PairingStartPayload& payload) {
    if (auto r = check_bounded_text(payload.client_name, "client_name", kMaxClientNameChars); !r) {
        return r;
    }
    if (auto r =
            check_base64_key32(payload.client_ephemeral_public_key, "client_ephemeral_public_key");
        !r) {
        return r;
    }
    if (auto r = check_base64_key32(payload.client_nonce, "client_nonce"); !r) return r;
    return check_capability_list(payload.requested_capabilities, "requested_capabilities");
}

Result<> validate_pairing_challenge(const payloads::PairingChallengePayload& payload) {
    if (auto r =
            check_base64_key32(payload.agent_ephemeral_public_key, "agent_ephemeral_public_key");
        !r) {
        return r;
    }
    if (auto r = check_base64_key32(payload.agent_nonce, "agent_nonce"); !r) return r;
    if (auto r = check_bounded_text(payload.agent_version, "agent_version", kMaxAgentVersionChars);
        !r) {
        return r;
    }
    return check_capability_list(payload.available_capabilities, "available_capabilities");
}

Result<> validate_pairing_confirm(const payloads::PairingConfirmPayload& payload) {
    if (auto r = check_base64_key32(payload.transcript_hash, "transcript_hash"); !r) return r;
    if (auto r = check_base64_key32(payload.client_proof, "client_proof"); !r) return r;
    return check_capability_list(payload.accepted_capabilities, "accepted_capabilities");
}

}  // namespace quorvane::validation
