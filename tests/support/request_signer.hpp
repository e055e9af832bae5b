#pragma once

#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/protocol/response.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::test_support {

// A client's side of request signing, written apart from the agent's own code (OpenSSL's
// one-shot calls), so a test catches a fault in either.
class RequestSigner {
public:
    using Secret = std::array<std::uint8_t, 32>;

    // What one signature covers. Header texts can be given exactly, to test odd forms.
    struct Input {
        std::string method = "GET";
        std::string path;
        std::string body;
        base::Uuid message_id = base::Uuid::new_v4();
        // The x-quorvane-message-id text; the canonical form of `message_id` when absent. The
        // signature always covers the canonical form, as the agent computes it.
        std::optional<std::string> message_id_text;
        // The x-quorvane-sent-at text, signed byte for byte; now when absent.
        std::optional<std::string> sent_at;
    };

    RequestSigner(base::Uuid credential_id, Secret secret)
        : credential_id_(credential_id), secret_(secret) {}
    // A new credential id with a random secret.
    static RequestSigner random();

    const base::Uuid& credential_id() const noexcept { return credential_id_; }
    const Secret& secret() const noexcept { return secret_; }
    // The secret as credentials.json keeps it: padded standard base64.
    std::string secret_base64() const;

    // The four signing headers of a request.
    std::vector<protocol::Header> sign(const Input& input) const;
    // The same for a request sent at `sent_at` (its RFC 3339 text is signed).
    std::vector<protocol::Header> sign(std::string_view method, std::string_view path,
                                       std::string_view body, const base::DateTime& sent_at) const;

    // The padded base64 HMAC-SHA-256 of the signing text of these parts.
    std::string signature(std::string_view method, std::string_view path,
                          std::string_view canonical_message_id, std::string_view sent_at,
                          std::string_view body) const;

private:
    base::Uuid credential_id_;
    Secret secret_;
};

}  // namespace quorvane::test_support
