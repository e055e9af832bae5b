#pragma once

#include "core/base/uuid.hpp"
#include "core/protocol/response.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::api {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes.
Digest sha256(std::string_view bytes);

// HMAC-SHA-256 of `text` under a 32-byte key; nothing only if the crypto library fails.
std::optional<Digest> hmac_sha256(std::span<const std::uint8_t, 32> key, std::string_view text);

// The canonical signing text: method, path, message id (lower-case hyphenated), sent-at as
// received and the padded base64 of the body's SHA-256, joined by line feeds, none at the end.
std::string signing_text(std::string_view method, std::string_view path,
                         std::string_view message_id, std::string_view sent_at,
                         std::string_view body);

// The four signing headers of a request as a client sends them: credential id, message id, sent-at
// (signed byte for byte) and the padded base64 HMAC-SHA-256 of the signing text under `key`;
// nothing only if the crypto library fails.
std::optional<std::vector<protocol::Header>> signature_headers(
    const base::Uuid& credential_id, std::span<const std::uint8_t, 32> key, std::string_view method,
    std::string_view path, const base::Uuid& message_id, std::string_view sent_at,
    std::string_view body);

// Compares every byte, whatever differs first.
bool equal_in_constant_time(const Digest& a, const Digest& b) noexcept;

}  // namespace quorvane::api
