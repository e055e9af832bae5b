/*
 * Checks the JSON forms of the network listing, its nested records and the network control
 * request. Complete texts must come back unchanged, while partial or wrong ones are passed to
 * rewritten, whose result is compared with either the full output text or the exact error message.
 * Absent optionals are written as null in these records, so an input with few members can produce
 * a much longer output. Two shared constants hold the expected texts that several tests reuse.
 * Comparison is textual, so member order and spacing in the strings matter.
 */
#include "core/payloads/network_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

// Used as a round trip of its own, nested inside a controlled record, and with one member cut out.
// It has to match the writer's member order and compact spacing exactly.
constexpr std::string_view kEmptyListing =
    R"({"interfaces":[],"routes":[],"dns_servers":[],"dns_search_domains":[],"listeners":[],)"
    R"("firewall_available":false,"firewall_zones":[],"truncated":false})";

// The full output for a request that sets nothing but its action: thirteen members, with the
// absent optionals as null and the DNS list as an empty array. Several differing inputs below must
// all end up as this text.
constexpr std::string_view kLinkUp =
    R"({"action":"link_up","interface":null,"address":null,"prefix_length":null,)"
    R"("destination":null,"gateway":null,"metric":null,"dns_servers":[],"firewall_zone":null,)"
    R"("port_spec":null,"transport_protocol":null,"previous_port_spec":null,)"
    R"("previous_transport_protocol":null})";

TEST(NetworkPayloads, RoundTrips) {
    expect_round_trip<NetworkListingPayload>(kEmptyListing);
    // The values also probe the widths: an mtu of 65536 does not fit in 16 bits, and a prefix
    // length of 128 is the longest for inet6. Members given as null, such as the gateway of the
    // second route, must come back as null and not disappear.
    expect_round_trip<NetworkListingPayload>(
        R"({"interfaces":[{"index":1,"name":"lo","interface_type":"loopback",)"
        R"("operational_state":"UNKNOWN","mtu":65536,"mac_address":null,"flags":["LOOPBACK","UP"],)"
        R"("addresses":[{"family":"inet","address":"127.0.0.1","prefix_length":8,"scope":"host"},)"
        R"({"family":"inet6","address":"::1","prefix_length":128,"scope":"host"}]},)"
        R"({"index":2,"name":"eth0","interface_type":"ether","operational_state":"UP",)"
        R"("mtu":1500,"mac_address":"52:54:00:12:34:56","flags":[],"addresses":[]}],)"
        R"("routes":[{"family":"inet","destination":"default","gateway":"192.0.2.1",)"
        R"("interface":"eth0","metric":100,"protocol":"dhcp"},{"family":"inet6",)"
        R"("destination":"fe80::/64","gateway":null,"interface":null,"metric":null,)"
        R"("protocol":null}],"dns_servers":["192.0.2.53"],"dns_search_domains":["example.net"],)"
        R"("listeners":[{"protocol":"tcp","local_address":"0.0.0.0","port":22,)"
        R"("process":"sshd"},{"protocol":"udp","local_address":"::","port":5353,)"
        R"("process":null}],"firewall_available":true,"firewall_zones":[{"name":"public",)"
        R"("interfaces":["eth0"],"ports":[{"port_spec":"8000-8080","protocol":"tcp"}],)"
        R"("services":["ssh","mdns"]}],"truncated":true})");
    // The first literal is made a std::string because a literal and a string_view cannot be joined
    // with plus. The listing is nested unchanged and the last brace closes the outer object.
    expect_round_trip<NetworkControlledPayload>(std::string(R"({"action":"route_add","listing":)") +
                                                std::string(kEmptyListing) + "}");
    expect_round_trip<NetworkControlPayload>(kLinkUp);
    // Here the optional members all carry a value, the counterpart to the request above where they
    // are null. The metric is the largest u32.
    expect_round_trip<NetworkControlPayload>(
        R"({"action":"firewall_port_replace","interface":"eth0","address":"192.0.2.10",)"
        R"("prefix_length":24,"destination":"10.0.0.0/8","gateway":"192.0.2.1",)"
        R"("metric":4294967295,"dns_servers":["192.0.2.53","2001:db8::53"],)"
        R"("firewall_zone":"public","port_spec":"2222","transport_protocol":"tcp",)"
        R"("previous_port_spec":"22","previous_transport_protocol":"tcp"})");
}

TEST(NetworkPayloads, ControlReadingForms) {
    // Allows an enumeration to be written as an object with a single member, such as
    // {"link_up":null}, besides the plain string. Cases with empty braces for their options use
    // the defaults.
    const json::ReadOptions object_form{.enum_object_form = true};
    // An omitted dns_servers is an error and so is null, because the list is required; an empty
    // array is the way to say there are none. An omitted or null interface is accepted, being
    // optional. When action and dns_servers are both missing, the message names action, the
    // earlier member. With the object form allowed, a number for the action is answered with
    // "expected string or map". In the array form the list sits in the eighth of thirteen slots,
    // and twelve values are refused even though the last member is optional.
    const struct {
        const char* name;
        std::string text;
        json::ReadOptions options;
        std::string want;
    } cases[] = {
        {"action alone", R"({"action":"link_up"})", {}, "error: missing field `dns_servers`"},
        {"action named first when both are missing",
         R"({"interface":"eth0"})",
         {},
         "error: missing field `action`"},
        {"action and an empty DNS list",
         R"({"action":"link_up","dns_servers":[]})",
         {},
         std::string(kLinkUp)},
        {"DNS list as null",
         R"({"action":"link_up","dns_servers":null})",
         {},
         "error: invalid type: unit value, expected a sequence"},
        {"interface as null",
         R"({"action":"link_up","interface":null,"dns_servers":[]})",
         {},
         std::string(kLinkUp)},
        {"unknown member holding a deep value",
         R"({"note":{"a":[[[{"b":null}]]]},"action":"link_up","dns_servers":[]})",
         {},
         std::string(kLinkUp)},
        {"prefix length 256",
         R"({"action":"link_up","prefix_length":256,"dns_servers":[]})",
         {},
         "error: invalid value: integer `256`, expected u8"},
        {"prefix length -1",
         R"({"action":"link_up","prefix_length":-1,"dns_servers":[]})",
         {},
         "error: invalid value: integer `-1`, expected u8"},
        {"prefix length 24.0",
         R"({"action":"link_up","prefix_length":24.0,"dns_servers":[]})",
         {},
         "error: invalid type: floating point `24.0`, expected u8"},
        {"metric 4294967296",
         R"({"action":"link_up","metric":4294967296,"dns_servers":[]})",
         {},
         "error: invalid value: integer `4294967296`, expected u32"},
        {"action in object form", R"({"action":{"link_up":null},"dns_servers":[]})", object_form,
         std::string(kLinkUp)},
        {"action in capitals", R"({"action":"LINK_UP","dns_servers":[]})", object_form,
         "error: unknown variant `LINK_UP`, expected one of `link_up`, `link_down`, "
         "`address_add`, `address_remove`, `route_add`, `route_remove`, `dns_set`, `dns_revert`, "
         "`firewall_port_open`, `firewall_port_close`, `firewall_port_replace`"},
        {"action as a number", R"({"action":6,"dns_servers":[]})", object_form,
         "error: invalid type: integer `6`, expected string or map"},
        {"action object with two members",
         R"({"action":{"link_up":null,"link_down":null},"dns_servers":[]})", object_form,
         "error: invalid value: map, expected map with a single key"},
        {"array form of thirteen values",
         R"(["link_up",null,null,null,null,null,null,[],null,null,null,null,null])",
         {},
         std::string(kLinkUp)},
        {"array form of twelve values",
         R"(["link_up",null,null,null,null,null,null,[],null,null,null,null])",
         {},
         "error: invalid length 12, expected struct NetworkControlPayload with 13 elements"},
    };
    // The trace adds the case name to a failure message. EXPECT_EQ does not stop the test, so the
    // remaining cases still run after a mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<NetworkControlPayload>(c.text, c.options), c.want);
    }
}

TEST(NetworkPayloads, ListingMembersAndTheirOptionals) {
    // A request without members accepts an object with unknown members, which are dropped, and an
    // empty array. An array with one value is too long for zero elements, and null is not a record
    // at all.
    EXPECT_EQ(rewritten<NetworkListPayload>("{}"), "{}");
    EXPECT_EQ(rewritten<NetworkListPayload>(R"({"x":1})"), "{}");
    EXPECT_EQ(rewritten<NetworkListPayload>("[]"), "{}");
    EXPECT_EQ(rewritten<NetworkListPayload>("[1]"),
              "error: invalid length 1, expected struct NetworkListPayload with 0 elements");
    EXPECT_EQ(rewritten<NetworkListPayload>("null"),
              "error: invalid type: unit value, expected struct NetworkListPayload");

    // The search text includes the trailing comma, so what remains after the cut is still valid
    // JSON and the failure comes from the missing member, not from syntax. If the constant no
    // longer held this text, find would return npos and erase would throw.
    std::string without_firewall(kEmptyListing);
    without_firewall.erase(without_firewall.find(R"("firewall_available":false,)"),
                           std::string_view(R"("firewall_available":false,)").size());
    EXPECT_EQ(rewritten<NetworkListingPayload>(without_firewall),
              "error: missing field `firewall_available`");

    // An omitted mac_address reads as absent and is written as null in its usual place, between
    // mtu and flags.
    EXPECT_EQ(rewritten<NetworkInterfacePayload>(
                  R"({"index":3,"name":"wg0","interface_type":"none","operational_state":"UP",)"
                  R"("mtu":1420,"flags":[],"addresses":[]})"),
              R"({"index":3,"name":"wg0","interface_type":"none","operational_state":"UP",)"
              R"("mtu":1420,"mac_address":null,"flags":[],"addresses":[]})");
    // Null is accepted just for optional members; mtu is required, so null is a type error and not
    // an absent value.
    EXPECT_EQ(rewritten<NetworkInterfacePayload>(
                  R"({"index":3,"name":"wg0","interface_type":"none","operational_state":"UP",)"
                  R"("mtu":null,"flags":[],"addresses":[]})"),
              "error: invalid type: unit value, expected u32");
    // Two members are enough for a route, and the other four are filled in as null.
    EXPECT_EQ(rewritten<NetworkRoutePayload>(R"({"family":"inet","destination":"default"})"),
              R"({"family":"inet","destination":"default","gateway":null,"interface":null,)"
              R"("metric":null,"protocol":null})");
    // The largest u16 is 65535, so this port is one too high. The missing process is not what
    // fails, since it is optional.
    EXPECT_EQ(rewritten<NetworkListenerPayload>(
                  R"({"protocol":"tcp","local_address":"::","port":65536})"),
              "error: invalid value: integer `65536`, expected u16");
    EXPECT_EQ(rewritten<FirewallPortPayload>(R"(["22"])"),
              "error: invalid length 1, expected struct FirewallPortPayload with 2 elements");
    // The prefix length is optional in the control request but required in an address record.
    EXPECT_EQ(rewritten<NetworkAddressPayload>(R"({"family":"inet","address":"10.0.0.1",)"
                                               R"("scope":"global"})"),
              "error: missing field `prefix_length`");
}

}  // namespace
}  // namespace quorvane::payloads
