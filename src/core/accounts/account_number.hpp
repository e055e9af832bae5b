#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::accounts {

// A user or group id as the account databases and login.defs write it: ASCII digits with one
// optional leading "+", at least one digit, at most 4294967295. Nothing else (no sign "-", no
// white space, no hex) is a number.
constexpr std::optional<std::uint32_t> parse_account_number(std::string_view text) noexcept {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace quorvane::accounts
