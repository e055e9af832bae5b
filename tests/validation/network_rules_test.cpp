/*
 * Runs the network validators over tables of small edits and pins which failure each one reports,
 * or that it reports none. A table row begins from a fresh payload, changes a few members and
 * names the expected RuleFailure, with std::nullopt for a pass. The validators answer with one
 * failure at a time, so rows with two bad members fix the order of the checks, and that order is
 * part of what callers see. The control table starts from a nearly empty payload, while the
 * listing table spoils a full sample that passes. The last test adds bad records to that same
 * sample and expects the cleaning function to give the sample back.
 */
#include "core/validation/network_rules.hpp"

#include "core/base/json/codec.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::NetworkAction;
using payloads::NetworkControlPayload;
using payloads::NetworkListingPayload;

using test_support::duplicate;
using test_support::invalid;
using test_support::repeated;
using test_support::RuleFailure;
using test_support::too_many;

// Sets the action and leaves the other members at their defaults. Optional members therefore start
// out absent, which is why a link_up row with no further edit fails for want of an interface.
NetworkControlPayload control(NetworkAction action) {
    NetworkControlPayload p;
    p.action = action;
    return p;
}

// The rows fix this order: the interface name, then the length bounds on address, destination and
// gateway, then the DNS servers (count before content), then the parsing of address, destination
// and gateway, and last what the action needs. A fault in a field is reported under that field's
// name even when the action ignores it, as with the gateway "router" on link_up. A missing or
// unsuitable part for the action comes back as network.control.parameters.
TEST(ValidateNetworkControl, ChecksFieldsInOrderThenTheAction) {
    using enum NetworkAction;
    // The lambdas take auto& and are stored as std::function, so one table can hold them all. Many
    // bodies join their assignments with the comma operator, which makes them a single statement
    // run from left to right.
    const struct {
        const char* name;
        // A row that sets no action keeps LinkUp from the loop below, with no interface. Once its
        // fields pass, it still ends at network.control.parameters. That is how "IPv4 prefix of
        // 32" shows that 32 is accepted: it gets as far as the action check, while 33 stops
        // earlier at network.control.prefix_length.
        std::function<void(NetworkControlPayload&)> edit;
        // Empty means that the payload must pass.
        std::optional<RuleFailure> want;
    } cases[] = {
        {"link_up with an interface", [](auto& p) { p.action = LinkUp, p.interface = "eth0"; },
         std::nullopt},
        {"link_up without an interface", [](auto& p) { p.action = LinkUp; },
         invalid("network.control.parameters")},
        {"link_up with an unused gateway that is an address",
         [](auto& p) { p.action = LinkUp, p.interface = "eth0", p.gateway = "192.0.2.1"; },
         std::nullopt},
        {"link_up with an unused gateway that is not an address",
         [](auto& p) { p.action = LinkUp, p.interface = "eth0", p.gateway = "router"; },
         invalid("network.control.gateway")},
        {"interface of 16 characters",
         [](auto& p) { p.action = LinkDown, p.interface = std::string(16, 'e'); },
         invalid("network.interface.name")},
        {"interface with a slash", [](auto& p) { p.action = LinkDown, p.interface = "eth/0"; },
         invalid("network.interface.name")},
        {"interface read as an option", [](auto& p) { p.action = DnsRevert, p.interface = "-h"; },
         invalid("network.interface.name")},
        {"interface with a dash inside",
         [](auto& p) { p.action = DnsRevert, p.interface = "br-lan"; }, std::nullopt},
        {"bad interface comes before a bad address",
         [](auto& p) { p.interface = "eth/0", p.address = std::string(129, '1'); },
         invalid("network.interface.name")},
        {"address over 128 characters", [](auto& p) { p.address = std::string(129, '1'); },
         invalid("network.control.address")},
        {"destination over 128 characters", [](auto& p) { p.destination = std::string(129, '1'); },
         invalid("network.control.destination")},
        {"gateway over 128 characters", [](auto& p) { p.gateway = std::string(129, '1'); },
         invalid("network.control.gateway")},
        {"bounded gateway comes before the DNS servers",
         [](auto& p) { p.gateway = "", p.dns_servers = repeated(65, "192.0.2.53"); },
         invalid("network.control.gateway")},
        {"65 DNS servers", [](auto& p) { p.dns_servers = repeated(65, "192.0.2.53"); },
         too_many("network.control.dns_servers")},
        {"65 DNS servers are counted before any is read",
         [](auto& p) { p.dns_servers = repeated(65, "not an address"); },
         too_many("network.control.dns_servers")},
        {"DNS server that is not an address",
         [](auto& p) { p.action = DnsSet, p.interface = "eth0", p.dns_servers = {"dns.example"}; },
         invalid("network.control.dns_server")},
        {"empty DNS server", [](auto& p) { p.dns_servers = {""}; },
         invalid("network.control.dns_server")},
        {"DNS servers are checked before the address is parsed",
         [](auto& p) { p.address = "nonsense", p.dns_servers = {"nonsense"}; },
         invalid("network.control.dns_server")},
        {"dns_set with 64 servers",
         [](auto& p) {
             // 64 is the largest count accepted, since 65 gives too_many. The list repeats one
             // address, so this row also shows that duplicate servers are allowed.
             p.action = DnsSet, p.interface = "eth0", p.dns_servers = repeated(64, "2001:db8::53");
         },
         std::nullopt},
        {"dns_set with an empty list", [](auto& p) { p.action = DnsSet, p.interface = "eth0"; },
         invalid("network.control.parameters")},
        {"dns_set without an interface",
         [](auto& p) { p.action = DnsSet, p.dns_servers = {"192.0.2.53"}; },
         invalid("network.control.parameters")},
        {"address_add with an address but no prefix length",
         [](auto& p) { p.action = AddressAdd, p.address = "192.0.2.10"; },
         invalid("network.control.prefix_length")},
        {"address_add complete",
         [](auto& p) {
             // Adding an address takes the interface, the address and the prefix length together.
             // Without the length the field checks stop at network.control.prefix_length, because
             // an address was given; without the interface the fields pass and the action check
             // refuses.
             p.action = AddressAdd, p.interface = "eth0", p.address = "192.0.2.10",
             p.prefix_length = 24;
         },
         std::nullopt},
        {"address_add without an interface",
         [](auto& p) { p.action = AddressAdd, p.address = "192.0.2.10", p.prefix_length = 24; },
         invalid("network.control.parameters")},
        {"IPv4 prefix of 32", [](auto& p) { p.address = "192.0.2.10", p.prefix_length = 32; },
         invalid("network.control.parameters")},
        {"IPv4 prefix of 33", [](auto& p) { p.address = "192.0.2.10", p.prefix_length = 33; },
         invalid("network.control.prefix_length")},
        {"IPv6 prefix of 128",
         [](auto& p) {
             // The upper bound of the prefix follows the family of the address: 128 passes here
             // and 129 does not, while an IPv4 address stops at 32. With no address there is no
             // family to measure against, so a length of 200 passes on link_up.
             p.action = AddressRemove, p.interface = "eth0", p.address = "2001:db8::10",
             p.prefix_length = 128;
         },
         std::nullopt},
        {"IPv6 prefix of 129", [](auto& p) { p.address = "2001:db8::10", p.prefix_length = 129; },
         invalid("network.control.prefix_length")},
        {"address with a leading-zero octet",
         [](auto& p) { p.address = "192.0.2.010", p.prefix_length = 24; },
         invalid("network.control.address")},
        {"address with a zone index", [](auto& p) { p.address = "fe80::1%eth0"; },
         invalid("network.control.address")},
        {"prefix length without an address is accepted by the field checks",
         [](auto& p) { p.action = LinkUp, p.interface = "eth0", p.prefix_length = 200; },
         std::nullopt},
        {"route_add with only a destination",
         [](auto& p) { p.action = RouteAdd, p.destination = "default"; },
         invalid("network.control.parameters")},
        {"route_add with destination and gateway",
         [](auto& p) {
             p.action = RouteAdd, p.destination = "10.0.0.0/8", p.gateway = "192.0.2.1";
         },
         std::nullopt},
        {"route_remove with destination and interface",
         [](auto& p) { p.action = RouteRemove, p.destination = "::/0", p.interface = "eth0"; },
         std::nullopt},
        {"route_add with a bare destination address",
         [](auto& p) { p.action = RouteAdd, p.destination = "10.0.0.0", p.gateway = "192.0.2.1"; },
         invalid("network.control.destination")},
        {"route destination is checked before the gateway",
         [](auto& p) { p.destination = "10.0.0.0/33", p.gateway = "nonsense"; },
         invalid("network.control.destination")},
        {"dns_revert with an interface",
         [](auto& p) { p.action = DnsRevert, p.interface = "eth0"; }, std::nullopt},
        {"firewall_port_open complete",
         [](auto& p) {
             // The port may be a range, and no interface is needed: zone, port and protocol are
             // enough to open a port.
             p.action = FirewallPortOpen, p.firewall_zone = "public", p.port_spec = "8000-8080",
             p.transport_protocol = "tcp";
         },
         std::nullopt},
        {"firewall_port_open with a protocol in capitals",
         [](auto& p) {
             // Protocol names are matched by case, so "TCP" is not "tcp". The fault is reported as
             // network.control.parameters, because the firewall members are judged with the action
             // and not among the field checks.
             p.action = FirewallPortOpen, p.firewall_zone = "public", p.port_spec = "22",
             p.transport_protocol = "TCP";
         },
         invalid("network.control.parameters")},
        {"firewall_port_close with a zone beginning with a hyphen",
         [](auto& p) {
             // The zone follows the same first-character rule as check_firewall_zone_name, but a
             // bad one is reported here as parameters, not under a zone field.
             p.action = FirewallPortClose, p.firewall_zone = "-public", p.port_spec = "22",
             p.transport_protocol = "udp";
         },
         invalid("network.control.parameters")},
        {"firewall_port_close without a zone",
         [](auto& p) {
             // Closing a port needs the zone just as opening does; a port and protocol alone do
             // not say where the rule lives.
             p.action = FirewallPortClose, p.port_spec = "22", p.transport_protocol = "udp";
         },
         invalid("network.control.parameters")},
        {"firewall_port_replace without the previous port",
         [](auto& p) {
             // These three members would be enough for firewall_port_open. A replacement must also
             // say which port it takes away.
             p.action = FirewallPortReplace, p.firewall_zone = "public", p.port_spec = "22",
             p.transport_protocol = "tcp";
         },
         invalid("network.control.parameters")},
        {"firewall_port_replace complete",
         [](auto& p) {
             // The new port is 2222 and the one it replaces is 22, each with its own protocol.
             p.action = FirewallPortReplace, p.firewall_zone = "public", p.port_spec = "2222",
             p.transport_protocol = "tcp", p.previous_port_spec = "22",
             p.previous_transport_protocol = "tcp";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        // All rows share the same assertion, so the row name in the trace is what tells a failing
        // row from the others.
        SCOPED_TRACE(c.name);
        // Built anew for each row, so an edit can't leak into the next one.
        auto p = control(LinkUp);
        c.edit(p);
        test_support::expect_rule(validate_network_control(p), c.want);
    }
}

// The rows describe a name of 1 to 64 bytes that starts with an ASCII letter or digit and may go
// on with letters, digits, underscores and hyphens. An underscore or hyphen in front, a dot, a
// space and the two-byte UTF-8 letter at the end are refused.
TEST(CheckFirewallZoneName, AcceptsFirewalldNames) {
    const struct {
        // Held as std::string so that rows can build the 64 and 65 byte names on either side of
        // the limit.
        std::string text;
        bool want;
    } cases[] = {
        {"public", true},
        {"FedoraWorkstation", true},
        {"zone_1-a", true},
        {"1zone", true},
        {std::string(64, 'z'), true},
        {std::string(65, 'z'), false},
        {"", false},
        {"_zone", false},
        {"-zone", false},
        {"zone name", false},
        {"zone.a", false},
        {"z\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        // There is no row name here, so the text under test serves as the trace.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_firewall_zone_name(c.text), c.want);
    }
}

// Builds a listing that passes the listing rule, with one record in each list except for the
// interface, which has two addresses and two flags. The rows below edit records by position, so
// removing a record or changing the order here would make them test something else or index past
// the end.
NetworkListingPayload sample_listing() {
    NetworkListingPayload l;
    payloads::NetworkInterfacePayload eth;
    // Zero is refused for the index and for the mtu, and both are reported as
    // network.interface.identity, so both need a real value here.
    eth.index = 2;
    eth.name = "eth0";
    eth.interface_type = "ether";
    eth.operational_state = "UP";
    eth.mtu = 1500;
    eth.mac_address = "52:54:00:12:34:56";
    eth.flags = {"BROADCAST", "UP"};
    // The order matters: rows use addresses[0] as the IPv4 entry, where 33 is too long a prefix,
    // and addresses[1] as the IPv6 entry, where 128 still passes.
    eth.addresses = {{"inet", "192.0.2.10", 24, "global"}, {"inet6", "fe80::1", 64, "link"}};
    l.interfaces.push_back(eth);
    // The values are matched to members by position, so reordering the members of the route type
    // would shift them, possibly without a compile error where the types agree.
    l.routes.push_back({"inet", "default", "192.0.2.1", "eth0", 100, "dhcp"});
    l.dns_servers = {"192.0.2.53"};
    l.dns_search_domains = {"example.net"};
    l.listeners.push_back({"tcp", "0.0.0.0", 22, "sshd"});
    l.firewall_available = true;
    // In order: the zone name, its interfaces, its ports as pairs of port and protocol, and its
    // services.
    l.firewall_zones.push_back({"public", {"eth0"}, {{"8080", "tcp"}}, {"ssh"}});
    return l;
}

// The sizes of the top-level lists are checked before any record, and all of them report
// network.listing. Then come the records, interfaces first within their own checks by identity and
// then name, and the DNS values after the zones. Limits inside a record are reported by that
// record: too many flags or addresses give too_many on network.interface.values, while an overfull
// zone is simply an invalid network.firewall.zone.
TEST(ValidateNetworkListing, ChecksLimitsFirstThenEachRecord) {
    const struct {
        const char* name;
        // Each edit spoils one thing in a listing that otherwise passes, so the failure can only
        // come from that edit. Rows that expect a pass show what is deliberately loose: address
        // text, route destinations and DNS servers are bounded in length or blankness but not
        // parsed, unlike in a control request.
        std::function<void(NetworkListingPayload&)> edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"a sample listing", [](auto&) {}, std::nullopt},
        {"257 interfaces",
         [](auto& l) { l.interfaces.resize(257); },  // empty records: the limit comes first
         too_many("network.listing")},
        {"2049 routes", [](auto& l) { l.routes.resize(2049); }, too_many("network.listing")},
        {"2049 listeners", [](auto& l) { l.listeners.resize(2049); }, too_many("network.listing")},
        {"65 DNS servers", [](auto& l) { l.dns_servers = repeated(65, "x"); },
         too_many("network.listing")},
        {"65 search domains", [](auto& l) { l.dns_search_domains = repeated(65, "x"); },
         too_many("network.listing")},
        {"65 zones", [](auto& l) { l.firewall_zones.resize(65); }, too_many("network.listing")},
        {"interface index 0", [](auto& l) { l.interfaces[0].index = 0; },
         invalid("network.interface.identity")},
        {"interface mtu 0", [](auto& l) { l.interfaces[0].mtu = 0; },
         invalid("network.interface.identity")},
        {"identity before name",
         [](auto& l) { l.interfaces[0].mtu = 0, l.interfaces[0].name = ""; },
         invalid("network.interface.identity")},
        {"interface name with a colon", [](auto& l) { l.interfaces[0].name = "eth0:1"; },
         invalid("network.interface.name")},
        {"interface type of 65 characters",
         [](auto& l) { l.interfaces[0].interface_type = std::string(65, 't'); },
         invalid("network.interface.type")},
        {"interface state of 33 characters",
         [](auto& l) { l.interfaces[0].operational_state = std::string(33, 's'); },
         invalid("network.interface.state")},
        {"blank mac address", [](auto& l) { l.interfaces[0].mac_address = " "; },
         invalid("network.interface.mac_address")},
        {"65 flags", [](auto& l) { l.interfaces[0].flags = repeated(65, ""); },
         too_many("network.interface.values")},
        {"flags are not checked",
         [](auto& l) {
             // Only the number of flags is limited. An empty flag and a bare newline both pass, so
             // code that prints flags can't rely on this rule for their content.
             l.interfaces[0].flags = {"", "\n"};
         },
         std::nullopt},
        {"1025 addresses", [](auto& l) { l.interfaces[0].addresses.resize(1025); },
         too_many("network.interface.values")},
        {"blank address family", [](auto& l) { l.interfaces[0].addresses[0].family = ""; },
         invalid("network.address.family")},
        {"address text is bounded",
         [](auto& l) { l.interfaces[0].addresses[0].address = std::string(129, 'a'); },
         invalid("network.address.address")},
        {"address text is not parsed",
         [](auto& l) { l.interfaces[0].addresses[0].address = "not an address"; }, std::nullopt},
        {"blank address scope", [](auto& l) { l.interfaces[0].addresses[0].scope = ""; },
         invalid("network.address.scope")},
        {"inet prefix of 33", [](auto& l) { l.interfaces[0].addresses[0].prefix_length = 33; },
         invalid("network.address.prefix_length")},
        {"inet6 prefix of 128", [](auto& l) { l.interfaces[0].addresses[1].prefix_length = 128; },
         std::nullopt},
        {"inet6 prefix of 129", [](auto& l) { l.interfaces[0].addresses[1].prefix_length = 129; },
         invalid("network.address.prefix_length")},
        {"another family", [](auto& l) { l.interfaces[0].addresses[0].family = "link"; },
         invalid("network.address.prefix_length")},
        {"interface name seen twice", [](auto& l) { l.interfaces.push_back(l.interfaces[0]); },
         duplicate("network.interface.name")},
        {"route family of 17 characters",
         [](auto& l) { l.routes[0].family = std::string(17, 'f'); },
         invalid("network.route.family")},
        {"route destination is not parsed",
         [](auto& l) { l.routes[0].destination = "10.0.0.0/99"; }, std::nullopt},
        {"blank route gateway", [](auto& l) { l.routes[0].gateway = ""; },
         invalid("network.route.gateway")},
        {"route interface with a space", [](auto& l) { l.routes[0].interface = "eth 0"; },
         invalid("network.interface.name")},
        {"route protocol of 33 characters",
         [](auto& l) { l.routes[0].protocol = std::string(33, 'p'); },
         invalid("network.route.protocol")},
        {"route without optional members",
         [](auto& l) { l.routes[0] = {"inet6", "::/0", {}, {}, {}, {}}; }, std::nullopt},
        {"listener protocol of 17 characters",
         [](auto& l) { l.listeners[0].protocol = std::string(17, 'p'); },
         invalid("network.listener.protocol")},
        {"blank listener address", [](auto& l) { l.listeners[0].local_address = ""; },
         invalid("network.listener.local_address")},
        {"listener port 0", [](auto& l) { l.listeners[0].port = 0; },
         invalid("network.listener.port")},
        {"listener process of 513 characters",
         [](auto& l) { l.listeners[0].process = std::string(513, 'p'); },
         invalid("network.listener.process")},
        {"bad zone name", [](auto& l) { l.firewall_zones[0].name = "_public"; },
         invalid("network.firewall.zone")},
        {"zone with 257 interfaces",
         [](auto& l) { l.firewall_zones[0].interfaces = repeated(257, "eth0"); },
         invalid("network.firewall.zone")},
        {"zone with 2049 ports", [](auto& l) { l.firewall_zones[0].ports.resize(2049); },
         invalid("network.firewall.zone")},
        {"zone with 513 services",
         [](auto& l) { l.firewall_zones[0].services = repeated(513, "ssh"); },
         invalid("network.firewall.zone")},
        {"zone interface with a slash", [](auto& l) { l.firewall_zones[0].interfaces = {"a/b"}; },
         invalid("network.interface.name")},
        {"zone port with protocol in capitals",
         [](auto& l) {
             // Differs from an accepted port only in case. Here the fault has its own field,
             // network.firewall.port, where a control request reports parameters.
             l.firewall_zones[0].ports = {{"22", "TCP"}};
         },
         invalid("network.firewall.port")},
        {"zone ports of every protocol firewalld lists",
         [](auto& l) {
             // The four accepted protocols, with a range among the ports to show that a listing
             // takes ranges too.
             l.firewall_zones[0].ports = {
                 {"22", "tcp"}, {"53", "udp"}, {"5000", "sctp"}, {"6000-6010", "dccp"}};
         },
         std::nullopt},
        {"zone port of another protocol",
         [](auto& l) {
             // Port 22 passes with tcp in the row above, so it is the protocol that is refused.
             l.firewall_zones[0].ports = {{"22", "icmp"}};
         },
         invalid("network.firewall.port")},
        {"zone port range backwards",
         [](auto& l) {
             // A range must not run downwards: 90-80 is refused, while 6000-6010 passes above.
             l.firewall_zones[0].ports = {{"90-80", "udp"}};
         },
         invalid("network.firewall.port")},
        {"blank zone service", [](auto& l) { l.firewall_zones[0].services = {" "}; },
         invalid("network.firewall.service")},
        {"DNS server is not parsed", [](auto& l) { l.dns_servers = {"resolver"}; }, std::nullopt},
        {"search domain of 253 characters",
         [](auto& l) { l.dns_search_domains = {std::string(253, 'd')}; }, std::nullopt},
        {"search domain of 254 characters",
         [](auto& l) { l.dns_search_domains = {std::string(254, 'd')}; },
         invalid("network.dns.value")},
        {"DNS values come after the zones",
         [](auto& l) { l.dns_servers = {""}, l.firewall_zones[0].services = {""}; },
         invalid("network.firewall.service")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sample for each row, since edits resize lists and overwrite records.
        auto l = sample_listing();
        c.edit(l);
        test_support::expect_rule(validate_network_listing(l), c.want);
    }
}

// One odd record in each list is left out; the sample's own records all stay, and the listing
// then passes the listing rule.
TEST(LeaveOutInvalidNetwork, RemovesTheOddRecordOfEachList) {
    // Kept unchanged as the expected result; the odd records go into a copy.
    const auto sample = sample_listing();
    auto l = sample;
    // The record is valid by itself and fails only because the name eth0 is already taken. The
    // later copy must go and the first one stay.
    l.interfaces.push_back(l.interfaces[0]);  // its name again
    // Fails on the space in the interface name. The destination is not the cause, as a listing
    // does not parse it.
    l.routes.push_back({"inet", "10.0.0.0/8", {}, "eth 0", {}, {}});
    // One character over the 512 that the process text may have.
    l.listeners.push_back({"tcp", "127.0.0.1", 80, std::string(513, 'p')});
    // The leading underscore makes the zone name invalid; its empty lists are no fault.
    l.firewall_zones.push_back({"_odd", {}, {}, {}});
    // One over the 253 characters accepted for a search domain.
    l.dns_search_domains.push_back(std::string(254, 'd'));
    // Edits the listing in place and returns a summary of what it removed.
    const auto left_out = leave_out_invalid_network(l);
    // One each from the interfaces, routes, listeners, zones and search domains. No odd DNS server
    // was added.
    EXPECT_EQ(left_out.count, 5U);
    // Five records went but the summary holds one field name. Both the repeated interface and the
    // route with "eth 0" fail under this name, and they are the first two lists filled above.
    EXPECT_EQ(left_out.field, "network.interface.name");
    // Comparing the JSON text covers the whole listing at once, including the order of the records
    // that stay, without needing an equality operator on the payloads.
    EXPECT_EQ(json::write(l), json::write(sample));
    test_support::expect_rule(validate_network_listing(l), std::nullopt);

    // A second copy, since the function changes its argument and the sample is const. With nothing
    // to remove, the summary must report that nothing was left out.
    auto untouched = sample;
    EXPECT_FALSE(leave_out_invalid_network(untouched).any());
}

}  // namespace
}  // namespace quorvane::validation
