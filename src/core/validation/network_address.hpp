#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::validation {

enum class IpFamily { V4, V6 };

// A parsed IP address; an IPv4 address fills the first four bytes.
struct IpAddress {
    IpFamily family = IpFamily::V4;
    std::array<std::uint8_t, 16> bytes{};

    // The longest prefix length the family allows: 32 or 128.
    std::uint8_t max_prefix_length() const noexcept { return family == IpFamily::V4 ? 32 : 128; }
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Four decimal numbers 0..=255 joined by dots, each of 1 to 3 digits without a leading zero.
std::optional<IpAddress> parse_ipv4_address(std::string_view text);

// The text form of an IPv6 address: eight groups of 1 to 4 hexadecimal digits, at most one "::"
// standing for one or more zero groups, and an optional dotted IPv4 tail in place of the last two
// groups (written by the IPv4 rule above). No brackets, no zone index.
std::optional<IpAddress> parse_ipv6_address(std::string_view text);

// Either of the two forms, over the whole text.
std::optional<IpAddress> parse_ip_address(std::string_view text);

inline bool is_ip_address(std::string_view text) {
    return parse_ip_address(text).has_value();
}

// Decimal digits with at most one leading "+" and no upper bound on the digit count; the value
// saturates, so callers compare it with their own maximum. A lone sign or nothing is refused.
std::optional<std::uint32_t> parse_decimal_number(std::string_view text);

}  // namespace quorvane::validation
