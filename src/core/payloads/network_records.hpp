#pragma once

#include "core/base/json/codec.hpp"
#include "core/payloads/control_enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvane::payloads {

// The request of a network listing: a record without fields.
struct NetworkListPayload {};

struct NetworkControlPayload {
    NetworkAction action{};
    std::optional<std::string> interface;
    std::optional<std::string> address;
    std::optional<std::uint8_t> prefix_length;
    std::optional<std::string> destination;
    std::optional<std::string> gateway;
    std::optional<std::uint32_t> metric;
    std::vector<std::string> dns_servers;
    std::optional<std::string> firewall_zone;
    std::optional<std::string> port_spec;
    std::optional<std::string> transport_protocol;
    std::optional<std::string> previous_port_spec;
    std::optional<std::string> previous_transport_protocol;
};

struct NetworkAddressPayload {
    std::string family;
    std::string address;
    std::uint8_t prefix_length = 0;
    std::string scope;
};

struct NetworkInterfacePayload {
    std::uint32_t index = 0;
    std::string name;
    std::string interface_type;
    std::string operational_state;
    std::uint32_t mtu = 0;
    std::optional<std::string> mac_address;
    std::vector<std::string> flags;
    std::vector<NetworkAddressPayload> addresses;
};

struct NetworkRoutePayload {
    std::string family;
    std::string destination;
    std::optional<std::string> gateway;
    std::optional<std::string> interface;
    std::optional<std::uint32_t> metric;
    // The routing protocol that installed the route, not a transport protocol.
    std::optional<std::string> protocol;
};

struct NetworkListenerPayload {
    std::string protocol;
    std::string local_address;
    std::uint16_t port = 0;
    std::optional<std::string> process;
};

struct FirewallPortPayload {
    std::string port_spec;
    std::string protocol;
};

struct FirewallZonePayload {
    std::string name;
    std::vector<std::string> interfaces;
    std::vector<FirewallPortPayload> ports;
    std::vector<std::string> services;
};

struct NetworkListingPayload {
    std::vector<NetworkInterfacePayload> interfaces;
    std::vector<NetworkRoutePayload> routes;
    std::vector<std::string> dns_servers;
    std::vector<std::string> dns_search_domains;
    std::vector<NetworkListenerPayload> listeners;
    bool firewall_available = false;
    std::vector<FirewallZonePayload> firewall_zones;
    bool truncated = false;
};

struct NetworkControlledPayload {
    NetworkAction action{};
    NetworkListingPayload listing;
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Record<payloads::NetworkListPayload> {
    static constexpr std::string_view name = "NetworkListPayload";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<payloads::NetworkControlPayload> {
    using T = payloads::NetworkControlPayload;
    static constexpr std::string_view name = "NetworkControlPayload";
    static constexpr auto fields = std::make_tuple(
        field("action", &T::action), field("interface", &T::interface),
        field("address", &T::address), field("prefix_length", &T::prefix_length),
        field("destination", &T::destination), field("gateway", &T::gateway),
        field("metric", &T::metric), field("dns_servers", &T::dns_servers),
        field("firewall_zone", &T::firewall_zone), field("port_spec", &T::port_spec),
        field("transport_protocol", &T::transport_protocol),
        field("previous_port_spec", &T::previous_port_spec),
        field("previous_transport_protocol", &T::previous_transport_protocol));
};

template <>
struct Record<payloads::NetworkAddressPayload> {
    using T = payloads::NetworkAddressPayload;
    static constexpr std::string_view name = "NetworkAddressPayload";
    static constexpr auto fields =
        std::make_tuple(field("family", &T::family), field("address", &T::address),
                        field("prefix_length", &T::prefix_length), field("scope", &T::scope));
};

template <>
struct Record<payloads::NetworkInterfacePayload> {
    using T = payloads::NetworkInterfacePayload;
    static constexpr std::string_view name = "NetworkInterfacePayload";
    static constexpr auto fields =
        std::make_tuple(field("index", &T::index), field("name", &T::name),
                        field("interface_type", &T::interface_type),
                        field("operational_state", &T::operational_state), field("mtu", &T::mtu),
                        field("mac_address", &T::mac_address), field("flags", &T::flags),
                        field("addresses", &T::addresses));
};

template <>
struct Record<payloads::NetworkRoutePayload> {
    using T = payloads::NetworkRoutePayload;
    static constexpr std::string_view name = "NetworkRoutePayload";
    static constexpr auto fields =
        std::make_tuple(field("family", &T::family), field("destination", &T::destination),
                        field("gateway", &T::gateway), field("interface", &T::interface),
                        field("metric", &T::metric), field("protocol", &T::protocol));
};

template <>
struct Record<payloads::NetworkListenerPayload> {
    using T = payloads::NetworkListenerPayload;
    static constexpr std::string_view name = "NetworkListenerPayload";
    static constexpr auto fields =
        std::make_tuple(field("protocol", &T::protocol), field("local_address", &T::local_address),
                        field("port", &T::port), field("process", &T::process));
};

template <>
struct Record<payloads::FirewallPortPayload> {
    using T = payloads::FirewallPortPayload;
    static constexpr std::string_view name = "FirewallPortPayload";
    static constexpr auto fields =
        std::make_tuple(field("port_spec", &T::port_spec), field("protocol", &T::protocol));
};

template <>
struct Record<payloads::FirewallZonePayload> {
    using T = payloads::FirewallZonePayload;
    static constexpr std::string_view name = "FirewallZonePayload";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("interfaces", &T::interfaces),
                        field("ports", &T::ports), field("services", &T::services));
};

template <>
struct Record<payloads::NetworkListingPayload> {
    using T = payloads::NetworkListingPayload;
    static constexpr std::string_view name = "NetworkListingPayload";
    static constexpr auto fields = std::make_tuple(
        field("interfaces", &T::interfaces), field("routes", &T::routes),
        field("dns_servers", &T::dns_servers), field("dns_search_domains", &T::dns_search_domains),
        field("listeners", &T::listeners), field("firewall_available", &T::firewall_available),
        field("firewall_zones", &T::firewall_zones), field("truncated", &T::truncated));
};

template <>
struct Record<payloads::NetworkControlledPayload> {
    using T = payloads::NetworkControlledPayload;
    static constexpr std::string_view name = "NetworkControlledPayload";
    static constexpr auto fields =
        std::make_tuple(field("action", &T::action), field("listing", &T::listing));
};

}  // namespace quorvane::json
