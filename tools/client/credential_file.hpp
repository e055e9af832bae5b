#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client_error.hpp"

namespace quorvane::client {

// What the client keeps after pairing: where the agent is, the certificate it presented, and the
// credential it issued. The secret is the padded base64 of the 32-byte key.
struct ClientCredential {
    std::string agent_host;
    std::uint16_t agent_port = 0;
    std::string certificate_sha256;  // padded base64 of the SHA-256 of the certificate (DER)
    base::Uuid device_id;
    base::Uuid credential_id;
    std::string secret;
    std::vector<std::string> granted_capabilities;
};

// Creates `path` (which must not exist) with mode 0600 from the start, so that no other account
// can read the secret at any moment, and writes the credential into it.
Result<void> write_new_credential_file(const std::filesystem::path& path,
                                       const ClientCredential& credential);

// Reads a credential file: a regular file (not a link) owned by the caller that no other account
// may read or write.
Result<ClientCredential> read_credential_file(const std::filesystem::path& path);

}  // namespace quorvane::client

template <>
struct quorvane::json::Record<quorvane::client::ClientCredential> {
    using T = quorvane::client::ClientCredential;
    static constexpr std::string_view name = "ClientCredential";
    static constexpr auto fields = std::make_tuple(
        json::field("agent_host", &T::agent_host), json::field("agent_port", &T::agent_port),
        json::field("certificate_sha256", &T::certificate_sha256),
        json::field("device_id", &T::device_id), json::field("credential_id", &T::credential_id),
        json::field("secret", &T::secret),
        json::field("granted_capabilities", &T::granted_capabilities));
};
