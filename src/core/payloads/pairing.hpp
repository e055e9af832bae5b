#pragma once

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

}  // namespace quorvane::payloads
