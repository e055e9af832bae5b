/*
 * Tests the parsers that turn firewall-cmd text into values, using literal strings and recorded
 * fixtures, with no process or scripted network involved. The running check accepts one exact
 * word, the zone parser reads a layout in which indentation separates zones from their details,
 * and the list parsers split on blanks. They return plain values and no errors: odd zone names and
 * ports with an empty half are passed on as they are, for later checks to judge.
 */
#include "core/network/firewall_text.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quorvane::network {
namespace {

using test_support::read_fixture;
using Strings = std::vector<std::string>;

// The whole output has to be the word once surrounding white space is gone. Searching for it would
// accept `not running`, and reading just the first line would accept `running` followed by
// `extra`.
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
        // Expected zones in output order. A line without indentation opens a zone, and an indented
        // `interfaces:` line adds to the open one. An empty line closes it, which is why `eth9`
        // after the gap belongs to no zone and is dropped.
        std::vector<ActiveZone> zones;
    } cases[] = {
        {"firewalld 2 layout, the default zone marked",
         read_fixture("network/firewall-get-active-zones.txt"),
         {{"public", {"eth0", "eth1"}}, {"trusted", {}}}},
        {"firewalld 1.3 layout", "public\n  interfaces: eth0\n", {{"public", {"eth0"}}}},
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

TEST(ParseActiveZones, RemovesOneDefaultOrActiveMarkAndKeepsAnythingElse) {
    // A mark is removed only when it follows the name after one space and holds `default`,
    // `active` or both, separated by a comma and one space. With two spaces, one of them stays in
    // the name, as in `public `.
    const struct {
        std::string line;
        std::string name;
    } cases[] = {
        {"public (default)", "public"},
        {"public (active)", "public"},
        {"public (default, active)", "public"},
        {"public (active, default)", "public"},
        {"public (default) \r", "public"},
        // Kept whole, for the zone-name rule to refuse.
        {"public (default) (active)", "public (default)"},
        {"public  (default)", "public "},
        {"public(default)", "public(default)"},
        {"public (default,active)", "public (default,active)"},
        {"public (default,  active)", "public (default,  active)"},
        {"public (Default)", "public (Default)"},
        {"public (default, )", "public (default, )"},
        {"public ()", "public ()"},
        {"public (immutable)", "public (immutable)"},
        {"(default)", "(default)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The interface line shows that an unusual zone line still opens a zone and that the
        // details after it are attached to it.
        const auto zones = parse_active_zones(c.line + "\n  interfaces: eth0\n");
        ASSERT_EQ(zones.size(), 1U);
        EXPECT_EQ(zones[0].name, c.name);
        EXPECT_EQ(zones[0].interfaces, (Strings{"eth0"}));
    }
}

TEST(ParseFirewallLists, SplitsPortsAtTheLastSlashAndKeepsOrder) {
    auto ports = parse_firewall_ports(read_fixture("network/firewall-public-list-ports.txt"));
    ASSERT_EQ(ports.size(), 3U);
    EXPECT_EQ(ports[0].port_spec, "22");
    EXPECT_EQ(ports[0].protocol, "tcp");
    EXPECT_EQ(ports[2].port_spec, "1000-2000");
    EXPECT_EQ(ports[2].protocol, "udp");

    // Six entries, of which `80` has no slash and is skipped. Splitting at the last slash makes
    // `a/b/c` into `a/b` and `c`.
    ports = parse_firewall_ports("22/tcp 1000-2000/udp 80 a/b/c /x y/");
    ASSERT_EQ(ports.size(), 5U);  // "80" skipped
    EXPECT_EQ(ports[2].port_spec, "a/b");
    EXPECT_EQ(ports[2].protocol, "c");
    // `/x` has nothing before its slash and `y/` nothing after it. Both are kept with an empty
    // half, so only a missing slash drops an entry.
    EXPECT_EQ(ports[3].port_spec, "");
    EXPECT_EQ(ports[4].protocol, "");

    // A zone without open ports gives an empty vector, not one entry with empty text.
    EXPECT_TRUE(
        parse_firewall_ports(read_fixture("network/firewall-trusted-list-ports.txt")).empty());
    EXPECT_EQ(parse_firewall_services(read_fixture("network/firewall-public-list-services.txt")),
              (Strings{"dhcpv6-client", "https", "ssh"}));
}

}  // namespace
}  // namespace quorvane::network
