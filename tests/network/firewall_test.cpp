/*
 * Covers both directions of the firewall code with scripted firewall-cmd answers. Reading asks for
 * the state, then for the active zones, then for the ports and services of each zone; when a query
 * fails, what was learned before it is kept and no error is returned. Changing a port edits the
 * permanent settings and then reloads, and here the first failure ends the sequence and is
 * returned. The tests compare the commands that ran as well as the results, because a wrong order
 * can still give a plausible result.
 */
#include "core/network/firewall.hpp"

#include "core/network/listing.hpp"

#include <gtest/gtest.h>

#include "scripted_network.hpp"

namespace quorvane::network {
namespace {

using command::Tool;
using test_support::exit_with;
using test_support::failed_run;
using test_support::read_fixture;
using test_support::ScriptedNetwork;
using Strings = std::vector<std::string>;

// Prepares the answers to the two queries made for one zone. Each can be an output or an error, so
// a test can let one list succeed and the other fail.
void zone_lists(ScriptedNetwork& net, const std::string& zone,
                command::Result<command::Output> ports, command::Result<command::Output> services) {
    auto answer = [&](Strings args, command::Result<command::Output> r) {
        // Unwraps the Result, since the output and the error are handed over as separate kinds of
        // answer.
        if (r) {
            net.runner.on(Tool::FirewallCmd, std::move(args), std::move(*r));
        } else {
            net.runner.on(Tool::FirewallCmd, std::move(args), r.error());
        }
    };
    answer({"--zone=" + zone, "--list-ports"}, std::move(ports));
    answer({"--zone=" + zone, "--list-services"}, std::move(services));
}

// A successful run that printed `out`; the other members of Output keep their defaults.
command::Output printed(std::string out) {
    command::Output o;
    o.out = std::move(out);
    return o;
}

TEST(ReadFirewall, AvailabilityByStateAndActiveZones) {
    const struct {
        const char* name;
        // Kept apart from `state`: the first row scripts `running` for a tool that is not
        // installed, and the firewall must still be unavailable.
        bool installed;
        std::optional<std::string> state;  // nothing: --state fails
        bool available;
    } cases[] = {
        {"not installed", false, "running\n", false},
        {"state fails", true, std::nullopt, false},
        {"not running", true, "not running\n", false},
        {"running, active zones fail", true, "running\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        if (c.installed) net.installed.insert(Tool::FirewallCmd);
        if (c.state) {
            net.runner.on(Tool::FirewallCmd, {"--state"}, *c.state);
        } else {
            net.runner.on(Tool::FirewallCmd, {"--state"}, failed_run("not running"));
        }
        // The zone query fails in all rows, so the last one shows that availability rests on the
        // state alone: the firewall is available with no zones.
        net.runner.on(Tool::FirewallCmd, {"--get-active-zones"}, failed_run());
        auto state = read_firewall(net.system);
        EXPECT_EQ(state.available, c.available);
        EXPECT_TRUE(state.zones.empty());
        // Without the tool, not even `--state` is tried.
        if (!c.installed) {
            EXPECT_TRUE(net.runner.calls().empty());
        }
    }
}

TEST(ReadFirewall, ReadsEachActiveZoneAndDropsOneWhoseQueryFails) {
    ScriptedNetwork net;
    net.installed.insert(Tool::FirewallCmd);
    net.runner.on(Tool::FirewallCmd, {"--state"}, "running\n");
    // Three zones are active: one with two interfaces, one with a single interface, and one bound
    // to a source range with no interface line at all.
    net.runner.on(Tool::FirewallCmd, {"--get-active-zones"},
                  "public\n  interfaces: eth0 eth1\nwork\n  interfaces: eth2\ntrusted\n"
                  "  sources: 10.0.0.0/8\n");
    zone_lists(net, "public", printed(read_fixture("network/firewall-public-list-ports.txt")),
               printed(read_fixture("network/firewall-public-list-services.txt")));
    // The ports are readable but the services are not. The whole zone is dropped, so that it is
    // not shown as one without services.
    zone_lists(net, "work", printed("80/tcp\n"), failed_run());
    // A blank line is an empty list, not a failure, so this zone stays.
    zone_lists(net, "trusted", printed("\n"), printed("\n"));

    auto state = read_firewall(net.system);
    EXPECT_TRUE(state.available);
    // `public` and `trusted` remain, in the order of the output. The failure in `work`, which
    // stands between them, does not stop the reading of the zone after it.
    ASSERT_EQ(state.zones.size(), 2U);
    EXPECT_EQ(state.zones[0].name, "public");
    EXPECT_EQ(state.zones[0].interfaces, (Strings{"eth0", "eth1"}));
    EXPECT_EQ(state.zones[0].ports.size(), 3U);
    EXPECT_EQ(state.zones[0].services, (Strings{"dhcpv6-client", "https", "ssh"}));
    EXPECT_EQ(state.zones[1].name, "trusted");
    EXPECT_TRUE(state.zones[1].interfaces.empty());
}

TEST(ReadFirewall, TheDefaultZoneMarkIsNoPartOfTheNameAndAnyOtherMarkLeavesTheZoneOut) {
    const struct {
        const char* zone_line;
        const char* queried;  // the zone its lists are asked for
        bool refused;
    } cases[] = {
        {"public (default)", "public", false},
        {"public (default, active)", "public", false},
        {"public (default) (active)", "public (default)", true},
        {"public [default]", "public [default]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone_line);
        ScriptedNetwork net;
        net.installed.insert(Tool::FirewallCmd);
        // list_network also runs the address, route and socket queries, so they need answers
        // before the zones can be checked.
        net.listing();
        net.runner.on(Tool::FirewallCmd, {"--state"}, "running\n");
        net.runner.on(Tool::FirewallCmd, {"--get-active-zones"},
                      std::string(c.zone_line) + "\n  interfaces: eth0 eth1\n");
        // Answers are prepared for the exact zone name expected in the query. For `public
        // (default) (active)` that is `public (default)`, as only the last mark is removed.
        zone_lists(net, c.queried, printed("22/tcp\n"), printed("ssh\n"));

        // Goes through the full listing and not read_firewall, because `truncated`, which tells
        // the caller that something was left out, belongs to the listing.
        auto listing = list_network(net.system);
        ASSERT_TRUE(listing) << listing.error().message();
        if (c.refused) {
            // The zone-name rule admits no space or bracket: the zone is left out.
            EXPECT_TRUE(listing->firewall_zones.empty());
            EXPECT_TRUE(listing->truncated);
            continue;
        }
        ASSERT_EQ(listing->firewall_zones.size(), 1U);
        EXPECT_EQ(listing->firewall_zones[0].name, "public");
        EXPECT_EQ(listing->firewall_zones[0].interfaces, (Strings{"eth0", "eth1"}));
        EXPECT_EQ(listing->firewall_zones[0].services, (Strings{"ssh"}));
    }
}

TEST(ChangeFirewallPort, RunsTheModeThenReloadsAndStopsAtTheFirstFailure) {
    payloads::NetworkControlPayload request;
    request.firewall_zone = "public";
    request.port_spec = "993";
    request.transport_protocol = "tcp";
    request.previous_port_spec = "443";
    request.previous_transport_protocol = "tcp";
    const std::string add = "firewall-cmd --permanent --zone=public --add-port=993/tcp";
    // Close acts on the new port members of the request, 993/tcp, and not on the previous ones.
    // Only Replace removes 443/tcp.
    const std::string remove_new = "firewall-cmd --permanent --zone=public --remove-port=993/tcp";
    const std::string remove_old = "firewall-cmd --permanent --zone=public --remove-port=443/tcp";
    const std::string reload = "firewall-cmd --reload";
    const struct {
        const char* name;
        FirewallPortMode mode;
        // Compared with each command line below; an empty optional equals none of them, so all
        // commands succeed.
        std::optional<std::string> failing;  // the command that fails, if any
        // The commands that must have been started, in order, including the failing one. After a
        // failed addition the old port is not removed, and after a failed removal there is no
        // reload.
        Strings run;
    } cases[] = {
        {"open", FirewallPortMode::Open, std::nullopt, {add, reload}},
        {"close", FirewallPortMode::Close, std::nullopt, {remove_new, reload}},
        {"replace", FirewallPortMode::Replace, std::nullopt, {add, remove_old, reload}},
        {"replace, addition fails", FirewallPortMode::Replace, add, {add}},
        {"replace, removal fails", FirewallPortMode::Replace, remove_old, {add, remove_old}},
        {"open, reload fails", FirewallPortMode::Open, reload, {add, reload}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        // All four commands get an answer in each case, even those that must not run, so `run`
        // alone decides which ones are right.
        for (const auto& line : {add, remove_new, remove_old, reload}) {
            Strings args;
            std::string rest = line.substr(std::string("firewall-cmd ").size());
            // Splits the text into arguments at single spaces. In `--permanent --zone=public ...`
            // the first space is at 11, so the next argument starts at 12. For the last argument
            // `end` is set to the size, and `at` then becomes size + 1, which ends the loop.
            for (std::size_t at = 0; at <= rest.size();) {
                auto end = rest.find(' ', at);
                if (end == std::string::npos) end = rest.size();
                args.push_back(rest.substr(at, end - at));
                at = end + 1;
            }
            if (c.failing == line) {
                net.runner.on(Tool::FirewallCmd, args, failed_run());
            } else {
                net.runner.on(Tool::FirewallCmd, args, "success\n");
            }
        }
        auto changed = change_firewall_port(net.system, request, c.mode);
        EXPECT_EQ(net.commands(), c.run);
        // Success is expected exactly when no command was set to fail. That makes a failed reload
        // an error too, although the permanent change before it went through.
        EXPECT_EQ(changed.has_value(), !c.failing);
        if (!changed) {
            EXPECT_EQ(changed.error().kind(), NetworkErrorKind::CommandFailed);
        }
    }
}

TEST(ChangeFirewallPort, AnAbsentMemberRunsNothing) {
    payloads::NetworkControlPayload full;
    full.firewall_zone = "public";
    full.port_spec = "443";
    full.transport_protocol = "tcp";
    // Takes a pointer to a member so that one helper can clear any of the optional members. `full`
    // is captured by reference but copied first, so each call starts from a complete request.
    auto without = [&](auto member, FirewallPortMode mode) {
        auto r = full;
        r.*member = std::nullopt;
        ScriptedNetwork net;
        // Called directly, without control_network and its check of the request, so
        // change_firewall_port has to notice the absent member by itself, before the first
        // command.
        auto changed = change_firewall_port(net.system, r, mode);
        EXPECT_FALSE(changed);
        if (!changed) {
            EXPECT_EQ(changed.error().kind(), NetworkErrorKind::MissingParameter);
        }
        EXPECT_TRUE(net.runner.calls().empty());
    };
    using P = payloads::NetworkControlPayload;
    without(&P::firewall_zone, FirewallPortMode::Open);
    without(&P::port_spec, FirewallPortMode::Close);
    without(&P::transport_protocol, FirewallPortMode::Open);
    // `full` never sets the previous port, so this request would do for Open or Close and is
    // incomplete only for Replace.
    without(&P::previous_port_spec, FirewallPortMode::Replace);
}

}  // namespace
}  // namespace quorvane::network
