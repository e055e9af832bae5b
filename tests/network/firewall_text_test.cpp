#include "core/network/firewall_text.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quorvane::network {
namespace {

using test_support::read_fixture;
using Strings = std::vector<std::string>;

TEST(FirewallRunning, OnlyRunningAfterTrimming) {
    const struct {
        std::string output;
        bool running;
    } cases[] = {
        {"running\n", true}, {"  running \r\n", true}, {"not running\n", false},
        {"", false},         {"Running\n", false},     {"running\nextra\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(firewall_running(c.output), c.running);
    }
}

TEST(ParseActiveZones, ReadsZoneLinesAndTheirInterfaces) {
    const struct {
        const char* name;
        std::string output;
        std::vector<ActiveZone> zones;
    } cases[] = {
        {"firewalld 1.3 layout",
         read_fixture("network/firewall-get-active-zones.txt"),
         {{"public (default)", {"eth0", "eth1"}}, {"trusted", {}}}},
        {"empty line in the middle and at the end opens nothing",
         "public\n  interfaces: eth0\n\n  interfaces: eth9\nwork\n\n",
         {{"public", {"eth0"}}, {"work", {}}}},
        {"indented line before any zone", "  interfaces: eth0\nhome\n", {{"home", {}}}},
        {"carriage returns and two interface lines",
         "dmz\r\n\tinterfaces: a\r\n  interfaces: b c\r\n",
         {{"dmz", {"a", "b", "c"}}}},
        {"nothing active", "", {}},
        {"only a line feed", "\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_active_zones(c.output), c.zones);
    }
}

TEST(ParseFirewallLists, SplitsPortsAtTheLastSlashAndKeepsOrder) {
    auto ports = parse_firewall_ports(read_fixture("network/firewall-public-list-ports.txt"));
    ASSERT_EQ(ports.size(), 3U);
    EXPECT_EQ(ports[0].port_spec, "22");
    EXPECT_EQ(ports[0].protocol, "tcp");
    EXPECT_EQ(ports[2].port_spec, "1000-2000");
    EXPECT_EQ(ports[2].protocol, "udp");

    ports = parse_firewall_ports("22/tcp 1000-2000/udp 80 a/b/c /x y/");
    ASSERT_EQ(ports.size(), 5U);  // "80" skipped
    EXPECT_EQ(ports[2].port_spec, "a/b");
    EXPECT_EQ(ports[2].protocol, "c");
    EXPECT_EQ(ports[3].port_spec, "");
    EXPECT_EQ(ports[4].protocol, "");

    EXPECT_TRUE(
        parse_firewall_ports(read_fixture("network/firewall-trusted-list-ports.txt")).empty());
    EXPECT_EQ(parse_firewall_services(read_fixture("network/firewall-public-list-services.txt")),
              (Strings{"dhcpv6-client", "https", "ssh"}));
}

}  // namespace
}  // namespace quorvane::network
