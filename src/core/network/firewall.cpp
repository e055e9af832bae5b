/*
 * Reads the firewall's state and changes its ports by running firewall-cmd, one process for each
 * step. Reading goes from the daemon's state to its active zones and then to the ports and
 * services of each zone, and a failed query shortens the answer instead of raising an error. A
 * change edits the permanent configuration first and reloads last; its first failing step ends it
 * and is returned.
 */
#include "core/network/firewall.hpp"

#include <string>

namespace quorvane::network {
namespace {

using command::Tool;

std::string zone_argument(const std::string& zone) {
    return "--zone=" + zone;
}

std::string port_text(const std::string& port_spec, const std::string& protocol) {
    return port_spec + "/" + protocol;
}

// `operation` has to end in "=", since the port is appended to make one argument: "--add-port="
// and "8080/tcp" give "--add-port=8080/tcp".
Result<> change_permanent(NetworkSystem& system, const std::string& zone,
                          std::string_view operation, const std::string& port) {
    return run_control_command(system, Tool::FirewallCmd,
                               {"--permanent", zone_argument(zone), std::string(operation) + port});
}

}  // namespace

FirewallState read_firewall(NetworkSystem& system) {
    if (!system.installed(Tool::FirewallCmd)) return {};
    auto state = run_query_command(system, Tool::FirewallCmd, {"--state"});
    if (!state || !firewall_running(*state)) return {};
    FirewallState out{.available = true, .zones = {}};
    auto active = run_query_command(system, Tool::FirewallCmd, {"--get-active-zones"});
    // The daemon has already answered as running, so a failure here still reports it available,
    // with no zones.
    if (!active) return out;
    for (const auto& zone : parse_active_zones(*active)) {
        // A zone that cannot be read in full is left out, and the others are still listed.
        if (auto read = read_firewall_zone(system, zone)) out.zones.push_back(std::move(*read));
    }
    return out;
}

std::optional<payloads::FirewallZonePayload> read_firewall_zone(NetworkSystem& system,
                                                                const ActiveZone& zone) {
    auto ports =
        run_query_command(system, Tool::FirewallCmd, {zone_argument(zone.name), "--list-ports"});
    if (!ports) return std::nullopt;
    auto services =
        run_query_command(system, Tool::FirewallCmd, {zone_argument(zone.name), "--list-services"});
    if (!services) return std::nullopt;
    return payloads::FirewallZonePayload{.name = zone.name,
                                         .interfaces = zone.interfaces,
                                         .ports = parse_firewall_ports(*ports),
                                         .services = parse_firewall_services(*services)};
}

Result<> change_firewall_port(NetworkSystem& system, const payloads::NetworkControlPayload& request,
                              FirewallPortMode mode) {
    if (!request.firewall_zone || !request.port_spec || !request.transport_protocol) {
        return NetworkErrorKind::MissingParameter;
    }
    const auto& zone = *request.firewall_zone;
    const auto port = port_text(*request.port_spec, *request.transport_protocol);
    switch (mode) {
    case FirewallPortMode::Open:
        if (auto r = change_permanent(system, zone, "--add-port=", port); !r) return r;
        break;
    case FirewallPortMode::Close:
        if (auto r = change_permanent(system, zone, "--remove-port=", port); !r) return r;
        break;
    case FirewallPortMode::Replace: {
        // Tested before the first command, so an incomplete replacement leaves the configuration
        // as it was.
        if (!request.previous_port_spec || !request.previous_transport_protocol) {
            return NetworkErrorKind::MissingParameter;
        }
        const auto previous =
            port_text(*request.previous_port_spec, *request.previous_transport_protocol);
        // The new port first: a failing removal then leaves both open rather than neither.
        if (auto r = change_permanent(system, zone, "--add-port=", port); !r) return r;
        if (auto r = change_permanent(system, zone, "--remove-port=", previous); !r) return r;
        break;
    }
    }
    // Permanent edits do not touch the running rules until this reload. When it fails, the edit
    // stays stored although the call reports an error.
    return run_control_command(system, Tool::FirewallCmd, {"--reload"});
}

}  // namespace quorvane::network
