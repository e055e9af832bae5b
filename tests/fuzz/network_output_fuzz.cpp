// Feeds one input to every reader of network tool output: `ip -j` addresses and routes, `ss`
// listeners, the firewall-cmd texts and resolv.conf. A refusal is the network area's own kind;
// what is read (and, for listeners, kept by the listing rule) writes back to itself and keeps
// the order and shape each reader promises.
#include "core/base/unicode.hpp"
#include "core/network/firewall_text.hpp"
#include "core/network/ip_json.hpp"
#include "core/network/listener_line.hpp"
#include "core/network/resolver_configuration.hpp"
#include "core/network/text_fields.hpp"
#include "core/validation/network_rules.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/round_trip.hpp"

namespace network = quorvane::network;
using network::NetworkErrorKind;

namespace {

template <class R>
void expect_kind(const R& result, NetworkErrorKind kind) {
    if (!result && result.error().kind() != kind) std::abort();
}

void expect_sorted_unique(const std::vector<std::string>& list) {
    if (!std::is_sorted(list.begin(), list.end()) ||
        std::adjacent_find(list.begin(), list.end()) != list.end()) {
        std::abort();
    }
}

void check_ip(std::string_view text) {
    auto interfaces = network::read_ip_interfaces(text);
    expect_kind(interfaces, NetworkErrorKind::InvalidJson);
    if (interfaces) {
        if (!std::is_sorted(interfaces->begin(), interfaces->end(),
                            [](const auto& a, const auto& b) { return a.index < b.index; })) {
            std::abort();
        }
        for (const auto& interface : *interfaces) quorvane::fuzz::expect_writes_back(interface);
    }
    for (const std::string_view family : {"inet", "inet6"}) {
        auto routes = network::read_ip_routes(text, family);
        expect_kind(routes, NetworkErrorKind::InvalidJson);
        if (!routes) continue;
        for (const auto& route : *routes) {
            if (route.family != family) std::abort();
            quorvane::fuzz::expect_writes_back(route);
        }
    }
}

void check_texts(std::string_view text) {
    // Any bytes are read; a process column is always a shown field, and what the listing rule
    // keeps writes back to itself.
    quorvane::payloads::NetworkListingPayload listing;
    listing.listeners = network::parse_listeners(text);
    for (const auto& listener : listing.listeners) {
        if (listener.process && (!quorvane::base::is_valid_utf8(*listener.process) ||
                                 quorvane::base::has_control_character(*listener.process))) {
            std::abort();
        }
    }
    (void)quorvane::validation::leave_out_invalid_network(listing);
    for (const auto& listener : listing.listeners) quorvane::fuzz::expect_writes_back(listener);
    // Records cover the output in order; only an owner list runs on past a line feed.
    std::size_t covered = 0;
    for (const auto record : network::listener_records(text)) {
        const auto at = static_cast<std::size_t>(record.data() - text.data());
        if (at < covered || (record.find('\n') != std::string_view::npos &&
                             record.find("users:(") == std::string_view::npos)) {
            std::abort();
        }
        covered = at + record.size();
        (void)network::parse_listener_line(record);
    }
    for (const auto line : network::output_lines(text)) {
        if (line.find('\n') != std::string_view::npos) std::abort();
    }

    (void)network::firewall_running(text);
    for (const auto& zone : network::parse_active_zones(text)) {
        if (zone.name.empty() || zone.name.find('\n') != std::string::npos) std::abort();
        for (const auto& interface : zone.interfaces) {
            if (interface.empty()) std::abort();
        }
    }
    for (const auto& port : network::parse_firewall_ports(text)) {
        if (port.protocol.find('/') != std::string::npos) std::abort();
        quorvane::fuzz::expect_writes_back(port);
    }
    for (const auto& service : network::parse_firewall_services(text)) {
        if (service.empty()) std::abort();
    }

    const auto resolver = network::parse_resolver_configuration(text);
    expect_sorted_unique(resolver.dns_servers);
    expect_sorted_unique(resolver.dns_search_domains);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_ip(text);
    check_texts(text);
    return 0;
}
