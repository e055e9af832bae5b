/*
 * Decodes the JSON that ip prints and converts it into the listing's interface and route payloads.
 * Private structs mirror ip's records, and the Record specializations tell the JSON codec which
 * keys fill which members. Both public readers go through read_array, which yields the whole array
 * or an InvalidJson error, and then move the strings out of the decoded records into payloads. The
 * specializations sit between the structs and read_array because the codec needs them when
 * read_array is instantiated.
 */
#include "core/network/ip_json.hpp"

#include "core/base/json/codec.hpp"
#include "core/network/lower_case.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::network {
namespace {

// The members of ip's records this agent reads; every other key is skipped.
struct IpAddress {
    std::string family;
    std::string local;
    // Wide enough for the longest prefix, 128 for IPv6.
    std::uint8_t prefixlen = 0;
    std::string scope;
};

struct IpInterface {
    std::uint32_t ifindex = 0;
    std::string ifname;
    std::vector<std::string> flags;
    std::uint32_t mtu = 0;
    std::string operstate;
    std::string link_type;
    // Absent and empty mean the same in the end: to_payload sets a MAC address only for a
    // non-empty text.
    std::optional<std::string> address;
    std::vector<IpAddress> addr_info;
};

struct IpRoute {
    std::string dst = "default";  // ip leaves the key out of some routes without a prefix
    std::optional<std::string> gateway;
    std::optional<std::string> dev;
    std::optional<std::uint32_t> metric;
    std::optional<std::string> protocol;
};

}  // namespace
}  // namespace quorvane::network

namespace quorvane::json {

// An entry without `scope` is accepted and later shown as "unknown", while one without `local`
// fails the whole read.
template <>
struct Record<network::IpAddress> {
    using T = network::IpAddress;
    static constexpr std::string_view name = "IpAddress";
    static constexpr Forms forms = Forms::ObjectOnly;
    static constexpr auto fields =
        std::make_tuple(field("family", &T::family), field("local", &T::local),
                        field("prefixlen", &T::prefixlen), defaulted_field("scope", &T::scope));
};

template <>
struct Record<network::IpInterface> {
    using T = network::IpInterface;
    static constexpr std::string_view name = "IpInterface";
    static constexpr Forms forms = Forms::ObjectOnly;
    static constexpr auto fields = std::make_tuple(
        field("ifindex", &T::ifindex), field("ifname", &T::ifname),
        defaulted_field("flags", &T::flags), field("mtu", &T::mtu),
        defaulted_field("operstate", &T::operstate), defaulted_field("link_type", &T::link_type),
        field("address", &T::address), defaulted_field("addr_info", &T::addr_info));
};

// With `dst` defaulted, a route that lacks the key keeps the "default" set in the struct.
template <>
struct Record<network::IpRoute> {
    using T = network::IpRoute;
    static constexpr std::string_view name = "IpRoute";
    static constexpr Forms forms = Forms::ObjectOnly;
    static constexpr auto fields = std::make_tuple(
        defaulted_field("dst", &T::dst), field("gateway", &T::gateway), field("dev", &T::dev),
        field("metric", &T::metric), field("protocol", &T::protocol));
};

}  // namespace quorvane::json

namespace quorvane::network {
namespace {

// One bad record fails the whole array, so callers never see a partial list. The codec's error
// travels along as the cause.
template <class T>
Result<std::vector<T>> read_array(std::string_view text) {
    auto records = json::read<std::vector<T>>(text);
    if (!records) return NetworkError{NetworkErrorKind::InvalidJson, Cause::of(records.error())};
    return std::move(*records);
}

std::string or_unknown(std::string text) {
    return text.empty() ? std::string("unknown") : text;
}

// Consumes the record: its strings are moved out, so the caller must not read it afterwards.
payloads::NetworkInterfacePayload to_payload(IpInterface&& ip) {
    payloads::NetworkInterfacePayload out;
    out.index = ip.ifindex;
    out.name = std::move(ip.ifname);
    out.mtu = ip.mtu;
    out.interface_type = or_unknown(std::move(ip.link_type));
    // Lowered before the empty check, so "UP" becomes "up", and both a missing state and "UNKNOWN"
    // end as "unknown".
    out.operational_state = or_unknown(unicode_lower(ip.operstate));
    if (ip.address && !ip.address->empty()) out.mac_address = std::move(ip.address);
    out.flags = std::move(ip.flags);
    for (auto& a : ip.addr_info) {
        // Tested before the family is moved from; entries of other families are dropped without an
        // error.
        if (a.family != "inet" && a.family != "inet6") continue;
        out.addresses.push_back({.family = std::move(a.family),
                                 .address = std::move(a.local),
                                 .prefix_length = a.prefixlen,
                                 .scope = or_unknown(std::move(a.scope))});
    }
    return out;
}

}  // namespace

Result<std::vector<payloads::NetworkInterfacePayload>> read_ip_interfaces(std::string_view text) {
    auto records = read_array<IpInterface>(text);
    if (!records) return records.error();
    std::vector<payloads::NetworkInterfacePayload> out;
    out.reserve(records->size());
    for (auto& record : *records) out.push_back(to_payload(std::move(record)));
    // Sorts by index, so 3, 1, 2 becomes 1, 2, 3. The stable sort keeps records that share an
    // index in output order.
    std::ranges::stable_sort(out, {}, &payloads::NetworkInterfacePayload::index);
    return out;
}

// The family is stamped on each route because the decoded record has no such member; the caller
// must pass the one it queried for. Routes are not sorted.
Result<std::vector<payloads::NetworkRoutePayload>> read_ip_routes(std::string_view text,
                                                                  std::string_view family) {
    auto records = read_array<IpRoute>(text);
    if (!records) return records.error();
    std::vector<payloads::NetworkRoutePayload> out;
    out.reserve(records->size());
    for (auto& r : *records) {
        out.push_back({.family = std::string(family),
                       .destination = std::move(r.dst),
                       .gateway = std::move(r.gateway),
                       .interface = std::move(r.dev),
                       .metric = r.metric,
                       .protocol = std::move(r.protocol)});
    }
    return out;
}

}  // namespace quorvane::network
