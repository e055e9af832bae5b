#pragma once

// The client's side of the pairing handshake, apart from the transport: the start body, the
// challenge (key agreement, pairing key, transcript hash and comparison code), the confirmation
// body with the client's proof, and the completion (the agent's proof checked, the credential
// secret derived). Secrets are wiped when the object goes away.

#include "core/base/uuid.hpp"
#include "core/pairing/key_schedule.hpp"
#include "core/payloads/pairing_records.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "client/client_error.hpp"

namespace quorvane::client {

struct PairedCredential {
    base::Uuid device_id;
    base::Uuid credential_id;
    std::string secret;  // padded base64 of the 32 bytes; the caller wipes it after use
    std::vector<std::string> granted_capabilities;
};

class PairingFlow {
public:
    // A new pairing: fresh pairing id, workspace system id, ephemeral key and nonce.
    static Result<PairingFlow> begin(std::string client_name,
                                     std::vector<std::string> requested_capabilities);

    // The body of POST /v1/pairing/start.
    std::string start_body() const;
    // Reads the 200 body of the start; afterwards comparison_code() and accepted() are known.
    Result<void> accept_challenge(std::string_view response_body);
    // The body of POST /v1/pairing/confirm.
    std::string confirm_body() const;
    // Reads the 200 body of the confirmation and checks the agent's proof.
    Result<PairedCredential> accept_complete(std::string_view response_body) const;

    const std::string& comparison_code() const noexcept { return code_; }
    const std::vector<std::string>& accepted() const noexcept { return accepted_; }

private:
    PairingFlow() = default;

    payloads::PairingStartPayload start_;
    pairing::Secret32 ephemeral_;
    pairing::Bytes32 nonce_{};
    pairing::Secret32 pairing_key_;
    pairing::Bytes32 transcript_hash_{};
    std::vector<std::string> accepted_;
    std::string code_;
};

}  // namespace quorvane::client
