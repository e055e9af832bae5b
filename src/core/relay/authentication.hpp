#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"
#include "core/pairing/key_schedule.hpp"
#include "core/relay/relay_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace quorvane::relay {

inline constexpr std::uint8_t kAuthenticationVersion = 1;
inline constexpr std::string_view kAgentRole = "agent";

// "authRequest": the agent announces its identity public key.
struct RelayAuthenticationRequest {
    std::uint8_t version = kAuthenticationVersion;
    std::string device_id;
    std::string role{kAgentRole};
    std::string identity_public_key;
    friend bool operator==(const RelayAuthenticationRequest&,
                           const RelayAuthenticationRequest&) = default;
};

// "authChallenge": the relay's ephemeral key and nonce, both kept as received text because
// the transcript uses them byte for byte.
struct RelayAuthenticationChallenge {
    std::uint8_t version = 0;
    base::Uuid challenge_id;
    std::string nonce;
    std::string server_ephemeral_public_key;
    std::int64_t expires_at_milliseconds = 0;
    friend bool operator==(const RelayAuthenticationChallenge&,
                           const RelayAuthenticationChallenge&) = default;
};

// "authResponse": the proof over the transcript.
struct RelayAuthenticationResponse {
    std::uint8_t version = kAuthenticationVersion;
    base::Uuid challenge_id;
    std::string device_id;
    std::string role{kAgentRole};
    std::string identity_public_key;
    std::string proof;
    friend bool operator==(const RelayAuthenticationResponse&,
                           const RelayAuthenticationResponse&) = default;
};

// "authAccepted": the session token the relay grants.
struct RelayAuthenticationAccepted {
    std::uint8_t version = 0;
    std::string token;
    std::int64_t expires_at_milliseconds = 0;
    friend bool operator==(const RelayAuthenticationAccepted&,
                           const RelayAuthenticationAccepted&) = default;
};

// The X25519 public key of the identity key in padded standard base64 (44 characters);
// Cryptography only if the crypto library fails.
Result<std::string> identity_public_key(const pairing::Secret32& identity_key);

// The answer to a challenge at the wall-clock time `now_milliseconds` (milliseconds since the
// Unix epoch). Every refusal is InvalidMessage and leaves no trace.
Result<RelayAuthenticationResponse> authentication_proof(
    const RelayAuthenticationChallenge& challenge, std::string_view relay_device_id,
    const pairing::Secret32& identity_key, std::int64_t now_milliseconds);

// The same, at the current wall-clock time.
Result<RelayAuthenticationResponse> authentication_proof(
    const RelayAuthenticationChallenge& challenge, std::string_view relay_device_id,
    const pairing::Secret32& identity_key);

// The two payloads the relay sends: one JSON object each, every member required, a repeated
// member refused. A fault is Json with the reader's error.
Result<RelayAuthenticationChallenge> read_authentication_challenge(std::string_view text);
Result<RelayAuthenticationAccepted> read_authentication_accepted(std::string_view text);

std::string write_authentication_request(const RelayAuthenticationRequest& request);
std::string write_authentication_response(const RelayAuthenticationResponse& response);

}  // namespace quorvane::relay

template <>
struct quorvane::json::Record<quorvane::relay::RelayAuthenticationRequest> {
    using M = quorvane::relay::RelayAuthenticationRequest;
    static constexpr std::string_view name = "RelayAuthenticationRequest";
    static constexpr auto fields = std::make_tuple(
        field("version", &M::version), field("deviceID", &M::device_id), field("role", &M::role),
        field("identityPublicKey", &M::identity_public_key));
};

template <>
struct quorvane::json::Record<quorvane::relay::RelayAuthenticationChallenge> {
    using M = quorvane::relay::RelayAuthenticationChallenge;
    static constexpr std::string_view name = "RelayAuthenticationChallenge";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr Forms forms = Forms::ObjectOnly;  // the relay sends objects only
    static constexpr auto fields =
        std::make_tuple(field("version", &M::version), field("challengeID", &M::challenge_id),
                        field("nonce", &M::nonce),
                        field("serverEphemeralPublicKey", &M::server_ephemeral_public_key),
                        field("expiresAtMilliseconds", &M::expires_at_milliseconds));
};

template <>
struct quorvane::json::Record<quorvane::relay::RelayAuthenticationResponse> {
    using M = quorvane::relay::RelayAuthenticationResponse;
    static constexpr std::string_view name = "RelayAuthenticationResponse";
    static constexpr auto fields = std::make_tuple(
        field("version", &M::version), field("challengeID", &M::challenge_id),
        field("deviceID", &M::device_id), field("role", &M::role),
        field("identityPublicKey", &M::identity_public_key), field("proof", &M::proof));
};

template <>
struct quorvane::json::Record<quorvane::relay::RelayAuthenticationAccepted> {
    using M = quorvane::relay::RelayAuthenticationAccepted;
    static constexpr std::string_view name = "RelayAuthenticationAccepted";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr Forms forms = Forms::ObjectOnly;  // the relay sends objects only
    static constexpr auto fields =
        std::make_tuple(field("version", &M::version), field("token", &M::token),
                        field("expiresAtMilliseconds", &M::expires_at_milliseconds));
};
