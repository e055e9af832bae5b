#pragma once

// The client side of the pairing handshake, written for the tests from the protocol alone: its
// own X25519, HKDF (OpenSSL's KDF), HMAC, base64 and transcript text, none of the agent's code,
// so that the agent's values are checked against an independent computation.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pairing::test {

class PairingClient {
public:
    // `workspace_system_id` is the app's own system id, a new random one when empty: an app
    // that pairs again gives the one it paired with before.
    PairingClient(std::string client_name, std::vector<std::string> requested_capabilities,
                  std::string workspace_system_id = {});
    ~PairingClient();

    // The body of the start request.
    std::string start_body() const;
    // Reads the challenge, derives the pairing key, transcript hash and comparison code.
    // Empty on success, else what was wrong with the challenge.
    std::string accept_challenge(std::string_view response_body);
    // The body of the confirmation, with the accepted list the agent computed.
    std::string confirm_body() const;
    // The same body with parts replaced, for refusals.
    std::string confirm_body_with(std::optional<std::string> transcript_hash_b64,
                                  std::optional<std::string> proof_b64,
                                  std::optional<std::vector<std::string>> accepted) const;
    // Checks the completion: its agent proof and its granted list. Empty on success.
    std::string accept_complete(std::string_view response_body);

    const std::string& pairing_id() const noexcept { return pairing_id_; }
    const std::string& workspace_system_id() const noexcept { return workspace_system_id_; }
    const std::string& comparison_code() const noexcept { return code_; }
    const std::string& credential_id() const noexcept { return credential_id_; }
    // The credential secret the client derives itself, as padded base64.
    std::string credential_secret_b64() const;
    const std::vector<std::string>& accepted() const noexcept { return accepted_; }

    static std::string base64(const std::uint8_t* data, std::size_t size);

private:
    std::string pairing_id_;
    std::string workspace_system_id_;
    std::string client_name_;
    std::vector<std::string> requested_;
    std::array<std::uint8_t, 32> secret_{};
    std::array<std::uint8_t, 32> public_{};
    std::array<std::uint8_t, 32> nonce_{};
    std::array<std::uint8_t, 32> pairing_key_{};
    std::array<std::uint8_t, 32> transcript_hash_{};
    std::vector<std::string> accepted_;
    std::string code_;
    std::string credential_id_;
};

}  // namespace quorvane::pairing::test
