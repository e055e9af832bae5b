#include "core/network/control.hpp"

#include "core/network/firewall.hpp"
#include "core/network/listing.hpp"
#include "core/validation/network_address.hpp"
#include "core/validation/network_rules.hpp"

#include <fmt/format.h>

#include <string_view>

namespace quorvane::network {
namespace {

using command::Tool;
using payloads::NetworkAction;

// nmcli takes each family's servers in its own property; a property given the other family's
// addresses is refused, so the request's list is split, each part in request order.
std::vector<std::string> nmcli_dns_args(const std::string& interface,
                                        const std::vector<std::string>& servers) {
    std::string v4;
    std::string v6;
    for (const auto& server : servers) {
        const auto parsed = validation::parse_ip_address(server);
        std::string& into = parsed && parsed->family == validation::IpFamily::V6 ? v6 : v4;
        if (!into.empty()) into += ',';
        into += server;
    }
    return {"device", "modify", interface, "ipv4.dns", std::move(v4), "ipv6.dns", std::move(v6)};
}

// nmcli takes any argument that is a prefix of "help", after none, one or two dashes, as a
// request for its help text, prints it and exits 0, so such a name would pass for a change made.
bool nmcli_reads_as_help(std::string_view argument) {
    for (int dashes = 0; dashes < 2 && argument.starts_with('-'); ++dashes) {
        argument.remove_prefix(1);
    }
    return !argument.empty() && std::string_view("help").starts_with(argument);
}

std::vector<std::string> route_args(std::string_view verb,
                                    const payloads::NetworkControlPayload& r) {
    std::vector<std::string> args{"route", std::string(verb), *r.destination};
    if (r.gateway) args.insert(args.end(), {"via", *r.gateway});
    if (r.interface) args.insert(args.end(), {"dev", *r.interface});
    // Presence decides, not the value: a metric of 0 is passed too.
    if (r.metric) args.insert(args.end(), {"metric", std::to_string(*r.metric)});
    return args;
}

std::optional<FirewallPortMode> firewall_mode(NetworkAction action) {
    using enum NetworkAction;
    switch (action) {
    case FirewallPortOpen: return FirewallPortMode::Open;
    case FirewallPortClose: return FirewallPortMode::Close;
    case FirewallPortReplace: return FirewallPortMode::Replace;
    case LinkUp:
    case LinkDown:
    case AddressAdd:
    case AddressRemove:
    case RouteAdd:
    case RouteRemove:
    case DnsSet:
    case DnsRevert: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Result<ControlCommand> control_command(NetworkSystem& system,
                                       const payloads::NetworkControlPayload& r) {
    using enum NetworkAction;
    switch (r.action) {
    case LinkUp:
    case LinkDown:
        if (!r.interface) return NetworkErrorKind::MissingParameter;
        return ControlCommand{
            Tool::Ip, {"link", "set", "dev", *r.interface, r.action == LinkUp ? "up" : "down"}};
    case AddressAdd:
    case AddressRemove:
        if (!r.address || !r.prefix_length || !r.interface) {
            return NetworkErrorKind::MissingParameter;
        }
        return ControlCommand{
            Tool::Ip,
            {"address", r.action == AddressAdd ? "add" : "del",
             fmt::format("{}/{}", *r.address, *r.prefix_length), "dev", *r.interface}};
    case RouteAdd:
    case RouteRemove:
        if (!r.destination) return NetworkErrorKind::MissingParameter;
        return ControlCommand{Tool::Ip, route_args(r.action == RouteAdd ? "add" : "del", r)};
    case DnsSet:
    case DnsRevert: {
        if (!r.interface) return NetworkErrorKind::MissingParameter;
        // The choice is made for every call; without resolvectl, nmcli runs from its own path
        // whether or not it exists (and then fails to start). resolvectl reads options anywhere
        // on its line, so the interface and the servers stand after its end of options.
        if (system.installed(Tool::Resolvectl)) {
            if (r.action == DnsRevert)
                return ControlCommand{Tool::Resolvectl, {"revert", "--", *r.interface}};
            ControlCommand c{Tool::Resolvectl, {"dns", "--", *r.interface}};
            c.args.insert(c.args.end(), r.dns_servers.begin(), r.dns_servers.end());
            return c;
        }
        if (nmcli_reads_as_help(*r.interface)) {
            return NetworkError{
                NetworkErrorKind::Validation,
                Cause::text(validation::ValidationError::invalid_field("network.interface.name")
                                .message())};
        }
        if (r.action == DnsRevert) {
            return ControlCommand{Tool::Nmcli, {"device", "reapply", *r.interface}};
        }
        return ControlCommand{Tool::Nmcli, nmcli_dns_args(*r.interface, r.dns_servers)};
    }
    case FirewallPortOpen:
    case FirewallPortClose:
    case FirewallPortReplace: break;
    }
    return NetworkErrorKind::MissingParameter;  // the firewall actions have no single command
}

Result<payloads::NetworkControlledPayload> control_network(
    NetworkSystem& system, const payloads::NetworkControlPayload& request) {
    if (auto checked = validation::validate_network_control(request); !checked) {
        return NetworkError{NetworkErrorKind::Validation, Cause::text(checked.error().message())};
    }
    Result<> changed;
    if (auto mode = firewall_mode(request.action)) {
        changed = change_firewall_port(system, request, *mode);
    } else {
        auto command = control_command(system, request);
        if (!command) return command.error();
        changed = run_control_command(system, command->tool, std::move(command->args));
    }
    if (!changed) return changed.error();
    auto listing = list_network(system);
    if (!listing) return listing.error();
    return payloads::NetworkControlledPayload{request.action, std::move(*listing)};
}

}  // namespace quorvane::network
