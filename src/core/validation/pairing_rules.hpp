#pragma once

#include "core/payloads/pairing_records.hpp"
#include "core/validation/validation_error.hpp"

namespace quorvane::validation {

// The pairing rules report bare member names as their field paths. `pairing_id`,
// `workspace_system_id` and `device_id` are not checked beyond being UUIDs.

// A client's start: name, ephemeral key, nonce, requested capabilities.
Result<> validate_pairing_start(const payloads::PairingStartPayload& payload);

// The agent's own challenge before it is sent: ephemeral key, nonce, version, capabilities.
Result<> validate_pairing_challenge(const payloads::PairingChallengePayload& payload);

// A client's confirmation: transcript hash, then proof, then accepted capabilities.
Result<> validate_pairing_confirm(const payloads::PairingConfirmPayload& payload);

}  // namespace quorvane::validation
