#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"

#include <string>
#include <vector>

namespace quorvane::payloads {

// Keys, nonces, hashes and proofs travel as standard padded base64 of 32 bytes.

struct PairingStartPayload {
    base::Uuid pairing_id;           // chosen by the client; names the pending pairing
    base::Uuid workspace_system_id;  // the client installation's identity
    std::string client_name;
    std::string client_ephemeral_public_key;
    std::string client_nonce;
    std::vector<std::string> requested_capabilities;
};

struct PairingChallengePayload {
    base::Uuid pairing_id;
    base::Uuid device_id;
    std::string agent_ephemeral_public_key;
    std::string agent_nonce;
    std::string agent_version;
    std::vector<std::string> available_capabilities;
};

struct PairingConfirmPayload {
    base::Uuid pairing_id;
    std::string transcript_hash;
    std::vector<std::string> accepted_capabilities;  // in the agent's accepted order
    std::string client_proof;
};

struct PairingCompletePayload {
    base::Uuid pairing_id;
    base::Uuid device_id;
    base::Uuid credential_id;
    std::vector<std::string> granted_capabilities;
    std::string agent_proof;
};

// The request of a revocation names nothing: the signing credential is the one removed. It reads
// from any object (every member skipped) or from an empty array.
struct PairingRevokePayload {};

// The reply: the id of the credential that was removed.
struct PairingRevokedPayload {
    base::Uuid credential_id;
};

}  // namespace quorvane::payloads

// The wire forms: one declaration per record, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<payloads::PairingStartPayload> {
    using T = payloads::PairingStartPayload;
    static constexpr std::string_view name = "PairingStartPayload";
    static constexpr auto fields = std::make_tuple(
        field("pairing_id", &T::pairing_id), field("workspace_system_id", &T::workspace_system_id),
        field("client_name", &T::client_name),
        field("client_ephemeral_public_key", &T::client_ephemeral_public_key),
        field("client_nonce", &T::client_nonce),
        field("requested_capabilities", &T::requested_capabilities));
};

template <>
struct Record<payloads::PairingChallengePayload> {
    using T = payloads::PairingChallengePayload;
    static constexpr std::string_view name = "PairingChallengePayload";
    static constexpr auto fields = std::make_tuple(
        field("pairing_id", &T::pairing_id), field("device_id", &T::device_id),
        field("agent_ephemeral_public_key", &T::agent_ephemeral_public_key),
        field("agent_nonce", &T::agent_nonce), field("agent_version", &T::agent_version),
        field("available_capabilities", &T::available_capabilities));
};

template <>
struct Record<payloads::PairingConfirmPayload> {
    using T = payloads::PairingConfirmPayload;
    static constexpr std::string_view name = "PairingConfirmPayload";
    static constexpr auto fields = std::make_tuple(
        field("pairing_id", &T::pairing_id), field("transcript_hash", &T::transcript_hash),
        field("accepted_capabilities", &T::accepted_capabilities),
        field("client_proof", &T::client_proof));
};

template <>
struct Record<payloads::PairingCompletePayload> {
    using T = payloads::PairingCompletePayload;
    static constexpr std::string_view name = "PairingCompletePayload";
    static constexpr auto fields =
        std::make_tuple(field("pairing_id", &T::pairing_id), field("device_id", &T::device_id),
                        field("credential_id", &T::credential_id),
                        field("granted_capabilities", &T::granted_capabilities),
                        field("agent_proof", &T::agent_proof));
};

template <>
struct Record<payloads::PairingRevokePayload> {
    static constexpr std::string_view name = "PairingRevokePayload";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<payloads::PairingRevokedPayload> {
    using T = payloads::PairingRevokedPayload;
    static constexpr std::string_view name = "PairingRevokedPayload";
    static constexpr auto fields = std::make_tuple(field("credential_id", &T::credential_id));
};

}  // namespace quorvane::json
