#include "core/validation/network_rules.hpp"

#include "core/validation/character_classes.hpp"
#include "core/validation/interface_name.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/network_address.hpp"
#include "core/validation/port_spec.hpp"
#include "core/validation/route_destination.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/string_set.hpp"

namespace quorvane::validation {
namespace {

using payloads::NetworkAction;
using payloads::NetworkControlPayload;

Result<> check_optional_text(const std::optional<std::string>& text, FieldPath path,
                             std::size_t max_chars) {
    if (!text) return {};
    return check_bounded_text(*text, path, max_chars);
}

// Step 9 of the control rule: whether the fields that the action needs are there.
bool has_action_parameters(const NetworkControlPayload& p) {
    using enum NetworkAction;
    switch (p.action) {
    case LinkUp:
    case LinkDown:
    case DnsRevert: return p.interface.has_value();
    case AddressAdd:
    case AddressRemove:
        return p.interface.has_value() && p.address.has_value() && p.prefix_length.has_value();
    case RouteAdd:
    case RouteRemove:
        return p.destination.has_value() && (p.gateway.has_value() || p.interface.has_value());
    case DnsSet: return p.interface.has_value() && !p.dns_servers.empty();
    case FirewallPortOpen:
    case FirewallPortClose:
        return p.firewall_zone && check_firewall_zone_name(*p.firewall_zone) &&
               check_port_spec(p.port_spec, p.transport_protocol);
    case FirewallPortReplace:
        return p.firewall_zone && check_firewall_zone_name(*p.firewall_zone) &&
               check_port_spec(p.port_spec, p.transport_protocol) &&
               check_port_spec(p.previous_port_spec, p.previous_transport_protocol);
    }
    return false;
}

constexpr std::size_t kMaxControlDnsServers = 64;

constexpr std::size_t kMaxInterfaces = 256;
constexpr std::size_t kMaxRoutes = 2048;
constexpr std::size_t kMaxListeners = 2048;
constexpr std::size_t kMaxDnsValues = 64;
constexpr std::size_t kMaxZones = 64;
constexpr std::size_t kMaxAddressesPerInterface = 1024;
constexpr std::size_t kMaxFlagsPerInterface = 64;
constexpr std::size_t kMaxZoneInterfaces = 256;
constexpr std::size_t kMaxZonePorts = 2048;
constexpr std::size_t kMaxZoneServices = 512;

Result<> validate_address(const payloads::NetworkAddressPayload& a) {
    if (auto r = check_bounded_text(a.family, "network.address.family", 16); !r) return r;
    if (auto r = check_bounded_text(a.address, "network.address.address", 128); !r) return r;
    if (auto r = check_bounded_text(a.scope, "network.address.scope", 32); !r) return r;
    // The address text itself is not parsed; only the family bounds the prefix.
    bool prefix_fits = (a.family == "inet" && a.prefix_length <= 32) ||
                       (a.family == "inet6" && a.prefix_length <= 128);
    if (!prefix_fits) return ValidationError::invalid_field("network.address.prefix_length");
    return {};
}

Result<> validate_interface(const payloads::NetworkInterfacePayload& i) {
    if (i.index == 0 || i.mtu == 0) {
        return ValidationError::invalid_field("network.interface.identity");
    }
    if (auto r = check_interface_name(i.name); !r) return r;
    if (auto r = check_bounded_text(i.interface_type, "network.interface.type", 64); !r) return r;
    if (auto r = check_bounded_text(i.operational_state, "network.interface.state", 32); !r) {
        return r;
    }
    if (auto r = check_optional_text(i.mac_address, "network.interface.mac_address", 64); !r) {
        return r;
    }
    // The flags themselves are not checked, only their number.
    if (i.addresses.size() > kMaxAddressesPerInterface || i.flags.size() > kMaxFlagsPerInterface) {
        return ValidationError::too_many_values("network.interface.values");
    }
    for (const auto& address : i.addresses) {
        if (auto r = validate_address(address); !r) return r;
    }
    return {};
}

// Route texts are bounded but not parsed as addresses: they are what the system reported.
Result<> validate_route(const payloads::NetworkRoutePayload& r) {
    if (auto c = check_bounded_text(r.family, "network.route.family", 16); !c) return c;
    if (auto c = check_bounded_text(r.destination, "network.route.destination", 128); !c) return c;
    if (auto c = check_optional_text(r.gateway, "network.route.gateway", 128); !c) return c;
    if (r.interface) {
        if (auto c = check_interface_name(*r.interface); !c) return c;
    }
    if (auto c = check_optional_text(r.protocol, "network.route.protocol", 32); !c) return c;
    return {};
}

Result<> validate_listener(const payloads::NetworkListenerPayload& l) {
    if (auto r = check_bounded_text(l.protocol, "network.listener.protocol", 16); !r) return r;
    if (auto r = check_bounded_text(l.local_address, "network.listener.local_address", 128); !r) {
        return r;
    }
    if (l.port == 0) return ValidationError::invalid_field("network.listener.port");
    if (auto r =
            check_optional_text(l.process, "network.listener.process", kMaxListenerProcessChars);
        !r) {
        return r;
    }
    return {};
}

// The protocols firewalld lists in a zone's ports. Requests open and close tcp and udp ports
// only; a zone may hold the others, set by other tools.
bool is_listed_port(const payloads::FirewallPortPayload& port) {
    const auto& p = port.protocol;
    const bool known = p == "tcp" || p == "udp" || p == "sctp" || p == "dccp";
    return known && parse_port_spec(port.port_spec).has_value();
}

Result<> validate_zone(const payloads::FirewallZonePayload& z) {
    // The per-zone list limits share the zone's path and are not TooManyValues.
    if (!check_firewall_zone_name(z.name) || z.interfaces.size() > kMaxZoneInterfaces ||
        z.ports.size() > kMaxZonePorts || z.services.size() > kMaxZoneServices) {
        return ValidationError::invalid_field("network.firewall.zone");
    }
    for (const auto& name : z.interfaces) {
        if (auto r = check_interface_name(name); !r) return r;
    }
    for (const auto& port : z.ports) {
        if (!is_listed_port(port)) {
            return ValidationError::invalid_field("network.firewall.port");
        }
    }
    for (const auto& service : z.services) {
        if (auto r = check_bounded_text(service, "network.firewall.service", 128); !r) return r;
    }
    return {};
}

// DNS texts of a listing are what the resolver reported; they are bounded, not parsed.
Result<> check_dns_value(const std::string& value) {
    return check_bounded_text(value, "network.dns.value", 253);
}

}  // namespace

bool check_firewall_zone_name(std::string_view text) noexcept {
    if (text.empty() || text.size() > 64 || !is_letter_or_digit(text[0])) return false;
    for (char c : text.substr(1)) {
        if (!is_letter_or_digit(c) && c != '_' && c != '-') return false;
    }
    return true;
}

Result<> validate_network_control(const NetworkControlPayload& p) {
    // 1 to 4: the texts that are present, bounded.
    if (p.interface) {
        if (auto r = check_interface_name(*p.interface); !r) return r;
        // resolvectl and nmcli would read such a name as an option ("-h" prints help and exits
        // 0, which would pass for a change).
        if (p.interface->starts_with('-')) {
            return ValidationError::invalid_field("network.interface.name");
        }
    }
    if (auto r = check_optional_text(p.address, "network.control.address", 128); !r) return r;
    if (auto r = check_optional_text(p.destination, "network.control.destination", 128); !r) {
        return r;
    }
    if (auto r = check_optional_text(p.gateway, "network.control.gateway", 128); !r) return r;
    // 5: the DNS servers, limit first.
    if (p.dns_servers.size() > kMaxControlDnsServers) {
        return ValidationError::too_many_values("network.control.dns_servers");
    }
    for (const auto& server : p.dns_servers) {
        if (auto r = check_bounded_text(server, "network.control.dns_server", 128); !r) return r;
        if (!is_ip_address(server)) {
            return ValidationError::invalid_field("network.control.dns_server");
        }
    }
    // 6: an address is parsed, and then needs a prefix length that fits its family.
    if (p.address) {
        auto address = parse_ip_address(*p.address);
        if (!address) return ValidationError::invalid_field("network.control.address");
        if (!p.prefix_length || *p.prefix_length > address->max_prefix_length()) {
            return ValidationError::invalid_field("network.control.prefix_length");
        }
    }
    // 7, 8: destination and gateway parsed.
    if (p.destination) {
        if (auto r = check_route_destination(*p.destination); !r) return r;
    }
    if (p.gateway && !is_ip_address(*p.gateway)) {
        return ValidationError::invalid_field("network.control.gateway");
    }
    // 9: what the action needs; fields it does not use pass when they passed above.
    if (!has_action_parameters(p)) {
        return ValidationError::invalid_field("network.control.parameters");
    }
    return {};
}

LeftOut leave_out_invalid_network(payloads::NetworkListingPayload& listing) {
    auto left_out = leave_out_invalid(
        listing.interfaces, validate_interface,
        [](const payloads::NetworkInterfacePayload& i) -> const std::string& { return i.name; },
        "network.interface.name");
    left_out += leave_out_invalid(listing.routes, validate_route);
    left_out += leave_out_invalid(listing.listeners, validate_listener);
    left_out += leave_out_invalid(listing.firewall_zones, validate_zone);
    left_out += leave_out_invalid(listing.dns_servers, check_dns_value);
    left_out += leave_out_invalid(listing.dns_search_domains, check_dns_value);
    return left_out;
}

Result<> validate_network_listing(const payloads::NetworkListingPayload& l) {
    if (l.interfaces.size() > kMaxInterfaces || l.routes.size() > kMaxRoutes ||
        l.listeners.size() > kMaxListeners || l.dns_servers.size() > kMaxDnsValues ||
        l.dns_search_domains.size() > kMaxDnsValues || l.firewall_zones.size() > kMaxZones) {
        return ValidationError::too_many_values("network.listing");
    }
    auto names = alloc_string_set(l.interfaces.size());
    for (const auto& interface : l.interfaces) {
        if (auto r = validate_interface(interface); !r) return r;
        if (insert_unique_str(names, interface.name)) {
            return ValidationError::duplicate_value("network.interface.name");
        }
    }
    for (const auto& route : l.routes) {
        if (auto r = validate_route(route); !r) return r;
    }
    for (const auto& listener : l.listeners) {
        if (auto r = validate_listener(listener); !r) return r;
    }
    for (const auto& zone : l.firewall_zones) {
        if (auto r = validate_zone(zone); !r) return r;
    }
    for (const auto& server : l.dns_servers) {
        if (auto r = check_dns_value(server); !r) return r;
    }
    for (const auto& domain : l.dns_search_domains) {
        if (auto r = check_dns_value(domain); !r) return r;
    }
    return {};
}

}  // namespace quorvane::validation
