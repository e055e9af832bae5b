#include "core/validation/route_destination.hpp"

namespace quorvane::validation {

std::optional<RouteDestination> parse_route_destination(std::string_view text) {
    if (text == "default") {
        RouteDestination route;
        route.is_default = true;
        return route;
    }
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto address = parse_ip_address(text.substr(0, slash));
    if (!address) return std::nullopt;
    // Any further slash lands in the prefix and fails its digit check.
    auto prefix = parse_decimal_number(text.substr(slash + 1));
    if (!prefix || *prefix > address->max_prefix_length()) return std::nullopt;
    RouteDestination route;
    route.address = *address;
    route.prefix_length = static_cast<std::uint8_t>(*prefix);
    return route;
}

Result<> check_route_destination(std::string_view text) {
    if (!parse_route_destination(text)) {
        return ValidationError::invalid_field("network.control.destination");
    }
    return {};
}

}  // namespace quorvane::validation
