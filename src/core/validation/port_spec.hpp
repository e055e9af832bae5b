#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::validation {

enum class TransportProtocol { Tcp, Udp };

// A firewall port or port range; a single port has `first == last`.
struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    friend bool operator==(const PortRange&, const PortRange&) = default;
};

// One number, or two joined by exactly one hyphen; each number is decimal digits with at most one
// leading "+", leading zeros allowed, value at most 65535. The first number is at least 1 and not
// above the second.
std::optional<PortRange> parse_port_spec(std::string_view text);

// Exactly "tcp" or "udp".
std::optional<TransportProtocol> parse_transport_protocol(std::string_view text);

// The port-spec rule over a payload's optional members: both present and both well formed. The
// rule only answers yes or no; its callers name the field.
bool check_port_spec(const std::optional<std::string>& spec,
                     const std::optional<std::string>& protocol);

}  // namespace quorvane::validation
