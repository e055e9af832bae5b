#include "core/validation/port_spec.hpp"

#include "core/validation/network_address.hpp"

#include <string>

namespace quorvane::validation {
namespace {

constexpr std::uint32_t kMaxPort = 65535;

std::optional<std::uint16_t> parse_port(std::string_view text) {
    auto value = parse_decimal_number(text);
    if (!value || *value > kMaxPort) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

}  // namespace

std::optional<PortRange> parse_port_spec(std::string_view text) {
    auto hyphen = text.find('-');
    auto first = parse_port(text.substr(0, hyphen));
    if (!first || *first == 0) return std::nullopt;
    if (hyphen == std::string_view::npos) return PortRange{*first, *first};
    // A second hyphen lands in the second number and fails its digit check.
    auto last = parse_port(text.substr(hyphen + 1));
    if (!last || *last < *first) return std::nullopt;
    return PortRange{*first, *last};
}

std::optional<TransportProtocol> parse_transport_protocol(std::string_view text) {
    if (text == "tcp") return TransportProtocol::Tcp;
    if (text == "udp") return TransportProtocol::Udp;
    return std::nullopt;
}

bool check_port_spec(const std::optional<std::string>& spec,
                     const std::optional<std::string>& protocol) {
    if (!spec || !protocol) return false;
    return parse_transport_protocol(*protocol).has_value() && parse_port_spec(*spec).has_value();
}

}  // namespace quorvane::validation
