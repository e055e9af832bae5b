#pragma once

#include "core/validation/network_address.hpp"
#include "core/validation/validation_error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::validation {

// A route's destination: the default route, or a network as address and prefix length.
struct RouteDestination {
    bool is_default = false;
    IpAddress address;  // meaningful only when not the default route
    std::uint8_t prefix_length = 0;
    friend bool operator==(const RouteDestination&, const RouteDestination&) = default;
};

// Exactly "default", or an IP address, a slash and a prefix length: the text is cut at its first
// slash; the prefix is decimal digits with at most one leading "+", at most 32 after an IPv4 and
// at most 128 after an IPv6 address.
std::optional<RouteDestination> parse_route_destination(std::string_view text);

// The route-destination rule: InvalidField "network.control.destination".
Result<> check_route_destination(std::string_view text);

}  // namespace quorvane::validation
