#pragma once

#include <string_view>

namespace quorvane::pairing {

// The fixed labels of the pairing and relay protocols. Both ends (agent, app and relay service)
// use exactly these ASCII bytes, without a terminator; their lengths are part of the protocol.

// HKDF expand info of the pairing key (22 bytes).
inline constexpr std::string_view kPairingKeyInfoLabel = "quorvane-pairing-key-1";
// HMAC label of the six-digit comparison code (3 bytes).
inline constexpr std::string_view kComparisonCodeLabel = "cmp";
// HMAC label of the client's proof (6 bytes).
inline constexpr std::string_view kClientProofLabel = "client";
// HMAC label of the agent's proof (5 bytes).
inline constexpr std::string_view kAgentProofLabel = "agent";
// HKDF expand info of the credential secret (28 bytes).
inline constexpr std::string_view kCredentialInfoLabel = "quorvane-credential-secret-1";
// Prefix hashed with the secret to form the relay key id (24 bytes).
inline constexpr std::string_view kRelayKeyIdLabel = "quorvane-relay-key-id-v1";
// HKDF info of the relay's end-to-end session key (32 bytes).
inline constexpr std::string_view kRelaySessionLabel = "quorvane-relay-e2e-session-key-1";
// HKDF info of the relay authentication proof key (32 bytes).
inline constexpr std::string_view kRelayProofKeyLabel = "quorvane-relay-auth-proof-key-v1";

}  // namespace quorvane::pairing
