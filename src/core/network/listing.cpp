#include "core/network/listing.hpp"

#include "core/network/firewall.hpp"
#include "core/network/ip_json.hpp"
#include "core/network/listener_line.hpp"
#include "core/network/listener_owners.hpp"
#include "core/network/resolver_configuration.hpp"
#include "core/validation/network_rules.hpp"

#include <string>

namespace quorvane::network {
namespace {

using command::Tool;

template <class T>
bool cut(std::vector<T>& list, std::size_t limit) {
    if (list.size() <= limit) return false;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(limit), list.end());
    return true;
}

}  // namespace

Result<payloads::NetworkListingPayload> list_network(NetworkSystem& system) {
    // The four queries first, in this order; the first failure ends the listing.
    auto addresses = run_query_command(system, Tool::Ip, {"-j", "address", "show"});
    if (!addresses) return addresses.error();
    auto routes4 =
        run_query_command(system, Tool::Ip, {"-j", "-4", "route", "show", "table", "all"});
    if (!routes4) return routes4.error();
    auto routes6 =
        run_query_command(system, Tool::Ip, {"-j", "-6", "route", "show", "table", "all"});
    if (!routes6) return routes6.error();
    auto sockets = run_query_command(system, Tool::Ss, {"-H", "-lntup"});
    if (!sockets) return sockets.error();

    payloads::NetworkListingPayload listing;
    auto interfaces = read_ip_interfaces(*addresses);
    if (!interfaces) return interfaces.error();
    listing.interfaces = std::move(*interfaces);
    auto inet = read_ip_routes(*routes4, "inet");
    if (!inet) return inet.error();
    auto inet6 = read_ip_routes(*routes6, "inet6");
    if (!inet6) return inet6.error();
    listing.routes = std::move(*inet);
    listing.routes.insert(listing.routes.end(), std::make_move_iterator(inet6->begin()),
                          std::make_move_iterator(inet6->end()));
    listing.listeners = parse_listeners(*sockets);
    // A socket kept by many processes names each of them: the owner list keeps the whole
    // entries that fit, and the listing says it is not complete.
    bool owners_cut = false;
    for (auto& listener : listing.listeners) {
        if (!listener.process) continue;
        auto fitted = fit_listener_owners(*listener.process, validation::kMaxListenerProcessChars);
        if (!fitted || fitted->size() == listener.process->size()) continue;
        listener.process = std::move(*fitted);
        owners_cut = true;
    }
    auto resolver = read_resolver_configuration(system.root);
    listing.dns_servers = std::move(resolver.dns_servers);
    listing.dns_search_domains = std::move(resolver.dns_search_domains);
    auto firewall = read_firewall(system);
    listing.firewall_available = firewall.available;
    listing.firewall_zones = std::move(firewall.zones);

    // What the machine holds that a listing cannot show is left out, before the cuts.
    const auto left_out = validation::leave_out_invalid_network(listing);
    const bool cut_interfaces = cut(listing.interfaces, kMaxListedInterfaces);
    const bool cut_routes = cut(listing.routes, kMaxListedRoutes);
    const bool cut_listeners = cut(listing.listeners, kMaxListedListeners);
    listing.truncated =
        owners_cut || left_out.any() || cut_interfaces || cut_routes || cut_listeners;

    // What is left are the lists' bounds: more DNS values or zones than a listing holds.
    if (auto checked = validation::validate_network_listing(listing); !checked) {
        return NetworkError{NetworkErrorKind::Validation, Cause::text(checked.error().message())};
    }
    return listing;
}

}  // namespace quorvane::network
