#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"

#include <string>
#include <tuple>
#include <vector>

namespace quorvane::credentials {

// One paired client, as credentials.json keeps it.
struct StoredCredential {
    base::Uuid credential_id;        // named by the x-quorvane-credential-id request header
    base::Uuid workspace_system_id;  // the client's own system id; at most one credential each
    std::string client_name;
    std::string secret;  // canonical padded base64 of the 32-byte HMAC key
    std::vector<std::string> granted_capabilities;
    base::DateTime created_at;

    friend bool operator==(const StoredCredential&, const StoredCredential&) = default;
};

}  // namespace quorvane::credentials

template <>
struct quorvane::json::Record<quorvane::credentials::StoredCredential> {
    using T = quorvane::credentials::StoredCredential;
    static constexpr std::string_view name = "StoredCredential";
    static constexpr auto fields = std::make_tuple(
        json::field("credential_id", &T::credential_id),
        json::field("workspace_system_id", &T::workspace_system_id),
        json::field("client_name", &T::client_name), json::field("secret", &T::secret),
        json::field("granted_capabilities", &T::granted_capabilities),
        json::field("created_at", &T::created_at));
};
