/*
 * Follows a network change from request to result: control_network checks the request, builds the
 * command, runs it and then queries the network, so that the answer carries a new listing.
 * Scripted answers stand in for the tools, which lets the tests compare exact command lines, their
 * order and their time bounds without changing the host. Where a failure strikes decides what has
 * run: a refused request runs nothing, a failed change is not followed by a listing, and a failed
 * listing turns the call into an error although the change was made. Whether Resolvectl is in
 * `installed` decides which tool handles DNS.
 */
#include "core/network/control.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scripted_network.hpp"
#include "support/test_support.hpp"

namespace quorvane::network {
namespace {

using command::Tool;
using payloads::NetworkAction;
using payloads::NetworkControlPayload;
using test_support::failed_run;
using test_support::ScriptedNetwork;
using Strings = std::vector<std::string>;

// The listing queries every successful change ends with.
const Strings kListingCommands{"ip -j address show", "ip -j -4 route show table all",
                               "ip -j -6 route show table all", "ss -H -lntup"};

// Members other than the action keep their defaults, so a test sets just what its case needs.
NetworkControlPayload request(NetworkAction action) {
    NetworkControlPayload r;
    r.action = action;
    return r;
}

// Answers every change command with success, so only the arguments decide whether it matched.
void accept_changes(ScriptedNetwork& net, Tool tool, Strings args) {
    net.runner.on(tool, std::move(args), "");
}

TEST(ControlNetwork, RunsTheExactCommandOfEachActionThenLists) {
    using enum NetworkAction;
    // Lets a table row build its whole payload in one expression: `fill` edits a fresh request in
    // place and the edited copy is returned.
    auto with = [](NetworkAction action, auto&& fill) {
        auto r = request(action);
        fill(r);
        return r;
    };
    auto eth0 = [](NetworkControlPayload& r) { r.interface = "eth0"; };
    auto address = [](NetworkControlPayload& r) {
        r.interface = "eth0";
        r.address = "192.0.2.10";
        r.prefix_length = 24;
    };
    auto port = [](NetworkControlPayload& r) {
        r.firewall_zone = "public";
        r.port_spec = "443";
        r.transport_protocol = "tcp";
    };
    const struct {
        const char* name;
        NetworkControlPayload request;
        // Whether resolvectl counts as installed. It matters for the DNS rows alone: the same
        // dns_revert request gives `resolvectl revert -- eth0` with it and `nmcli device reapply
        // eth0` without it.
        bool resolvectl;
        // The change commands in the order they must run, without the listing queries, which the
        // loop appends.
        std::vector<std::pair<Tool, Strings>> commands;
    } cases[] = {
        {"link up", with(LinkUp, eth0), false, {{Tool::Ip, {"link", "set", "dev", "eth0", "up"}}}},
        {"link down",
         with(LinkDown, [](auto& r) { r.interface = "eth1"; }),
         false,
         {{Tool::Ip, {"link", "set", "dev", "eth1", "down"}}}},
        {"address add",
         with(AddressAdd, address),
         false,
         {{Tool::Ip, {"address", "add", "192.0.2.10/24", "dev", "eth0"}}}},
        {"address remove, IPv6",
         with(AddressRemove,
              [](auto& r) {
                  r.interface = "eth0";
                  r.address = "2001:db8::5";
                  r.prefix_length = 64;
              }),
         false,
         {{Tool::Ip, {"address", "del", "2001:db8::5/64", "dev", "eth0"}}}},
        {"route add via gateway only",
         with(RouteAdd,
              [](auto& r) {
                  // With interface and metric unset, the words `dev` and `metric` are left out as
                  // well, not passed with empty values.
                  r.destination = "default";
                  r.gateway = "192.0.2.1";
              }),
         false,
         {{Tool::Ip, {"route", "add", "default", "via", "192.0.2.1"}}}},
        {"route add with every member",
         with(RouteAdd,
              [](auto& r) {
                  r.destination = "default";
                  r.gateway = "192.0.2.1";
                  r.interface = "eth0";
                  r.metric = 100;
              }),
         false,
         {{Tool::Ip,
           {"route", "add", "default", "via", "192.0.2.1", "dev", "eth0", "metric", "100"}}}},
        {"route remove, device and metric 0",
         with(RouteRemove,
              [](auto& r) {
                  r.destination = "198.51.100.0/24";
                  r.interface = "eth0";
                  // Zero is a value here, not a missing one: the command must still end in `metric
                  // 0`.
                  r.metric = 0;
              }),
         false,
         {{Tool::Ip, {"route", "del", "198.51.100.0/24", "dev", "eth0", "metric", "0"}}}},
        {"dns set with resolvectl",
         with(DnsSet,
              [](auto& r) {
                  r.interface = "eth0";
                  r.dns_servers = {"192.0.2.53", "2001:db8::53"};
              }),
         true,
         {{Tool::Resolvectl, {"dns", "--", "eth0", "192.0.2.53", "2001:db8::53"}}}},
        {"dns revert with resolvectl",
         with(DnsRevert, eth0),
         true,
         {{Tool::Resolvectl, {"revert", "--", "eth0"}}}},
        {"dns revert with nmcli",
         with(DnsRevert, eth0),
         false,
         {{Tool::Nmcli, {"device", "reapply", "eth0"}}}},
        {"firewall open",
         with(FirewallPortOpen, port),
         false,
         {{Tool::FirewallCmd, {"--permanent", "--zone=public", "--add-port=443/tcp"}},
          {Tool::FirewallCmd, {"--reload"}}}},
        {"firewall close",
         with(FirewallPortClose, port),
         false,
         {{Tool::FirewallCmd, {"--permanent", "--zone=public", "--remove-port=443/tcp"}},
          {Tool::FirewallCmd, {"--reload"}}}},
        {"firewall replace",
         with(FirewallPortReplace,
              [&](auto& r) {
                  // Fills in zone, port 443 and tcp first; the next line then overwrites the port.
                  // The request thus asks for 993 in place of 443, and the new port has to be
                  // added before the old one is removed, with a single reload after both.
                  port(r);
                  r.port_spec = "993";
                  r.previous_port_spec = "443";
                  r.previous_transport_protocol = "tcp";
              }),
         false,
         {{Tool::FirewallCmd, {"--permanent", "--zone=public", "--add-port=993/tcp"}},
          {Tool::FirewallCmd, {"--permanent", "--zone=public", "--remove-port=443/tcp"}},
          {Tool::FirewallCmd, {"--reload"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        // Has to happen before control_network is called, because the installed tools decide which
        // DNS command is built.
        if (c.resolvectl) net.installed.insert(Tool::Resolvectl);
        net.listing();
        Strings want;
        // Registers the answer for each change and builds the text it should appear as in the log,
        // for example `ip link set dev eth0 up`.
        for (const auto& [tool, args] : c.commands) {
            accept_changes(net, tool, args);
            std::string line(command::tool_name(tool));
            for (const auto& a : args) line += " " + a;
            want.push_back(line);
        }
        // The queries come after the last change, so the listing shows the state the change left
        // behind. Comparing whole vectors also catches an extra, missing or reordered command.
        want.insert(want.end(), kListingCommands.begin(), kListingCommands.end());
        auto controlled = control_network(net.system, c.request);
        ASSERT_TRUE(controlled) << controlled.error().message();
        EXPECT_EQ(controlled->action, c.request.action);
        EXPECT_EQ(controlled->listing.interfaces.size(), 1U);
        EXPECT_EQ(net.commands(), want);
        // Changes run under the change bound, queries under the query bound.
        for (const auto& call : net.runner.calls()) {
            // Tells queries from changes by their arguments: `ss` is used for the listing alone,
            // and the `ip` queries start with `-j` while the `ip` changes start with `link`,
            // `address` or `route`. `front()` needs a non-empty argument list, which each command
            // in the table has.
            const bool query = call.tool == Tool::Ss || call.args.front() == "-j";
            EXPECT_EQ(call.timeout, query ? net.system.bounds.query : net.system.bounds.change);
        }
    }
}

TEST(ControlNetwork, NmcliGetsEachFamilyItsOwnServers) {
    const struct {
        const char* name;
        Strings servers;
        std::string v4, v6;
    } cases[] = {
        {"IPv4 only", {"192.0.2.1", "192.0.2.2"}, "192.0.2.1,192.0.2.2", ""},
        {"IPv6 only", {"2001:db8::1"}, "", "2001:db8::1"},
        {"mixed, request order kept",
         {"2001:db8::2", "192.0.2.9", "2001:db8::1", "192.0.2.3"},
         "192.0.2.9,192.0.2.3",
         "2001:db8::2,2001:db8::1"},
        {"IPv4-mapped form is IPv6", {"::ffff:192.0.2.1"}, "", "::ffff:192.0.2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        net.listing();
        auto r = request(NetworkAction::DnsSet);
        r.interface = "eth0";
        r.dns_servers = c.servers;
        // Both properties are passed even when one family has no server; its value is then an
        // empty argument, so the command has seven arguments in each case.
        const Strings args{"device", "modify", "eth0", "ipv4.dns", c.v4, "ipv6.dns", c.v6};
        accept_changes(net, Tool::Nmcli, args);
        auto controlled = control_network(net.system, r);
        ASSERT_TRUE(controlled) << controlled.error().message();
        // Stops the test before `front()` is called on an empty vector.
        ASSERT_FALSE(net.runner.calls().empty());
        // The change is the first call; the listing queries come after it.
        EXPECT_EQ(net.runner.calls().front().args, args);
    }
}

// nmcli reads any prefix of "help", after up to two dashes, as its help option and exits 0.
TEST(ControlNetwork, NmcliIsNeverGivenAnInterfaceItReadsAsHelp) {
    using enum NetworkAction;
    // Traced by the rule above: `-hel` loses one dash and leaves `hel`, a prefix of `help`, so it
    // is refused. `---help` loses two and leaves `-help`, which is no prefix. `hx` and `helpx` are
    // not prefixes either, and `Help` differs in case.
    const struct {
        std::string interface;
        bool refused;
    } cases[] = {
        {"h", true},      {"he", true},     {"hel", true},  {"help", true},
        {"-h", true},     {"--help", true}, {"-hel", true}, {"---help", false},
        {"helpx", false}, {"Help", false},  {"hx", false},  {"eth-h", false},
    };
    for (const auto action : {DnsSet, DnsRevert}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.interface + (action == DnsSet ? " dns_set" : " dns_revert"));
            ScriptedNetwork net;
            auto r = request(action);
            r.interface = c.interface;
            if (action == DnsSet) r.dns_servers = {"192.0.2.53"};
            // Builds the command without running it, so no answers are scripted here. That also
            // shows the nmcli rule by itself: `---help` passes at this level, whatever the check
            // of the whole request says about a leading dash.
            auto command = control_command(net.system, r);
            EXPECT_EQ(!command, c.refused);
            if (!command) {
                EXPECT_EQ(command.error().kind(), NetworkErrorKind::Validation);
                // The message has to name the rule that was broken, so that this refusal can be
                // told from other validation errors.
                EXPECT_NE(command.error().message().find("network.interface.name"),
                          std::string::npos)
                    << command.error().message();
            } else {
                EXPECT_EQ(command->tool, Tool::Nmcli);
            }
            // With resolvectl the name stands after its end of options and is passed.
            net.installed.insert(Tool::Resolvectl);
            // The same request and the same network are used again, so the tool is chosen anew at
            // each call. Even `--help` is accepted now, since `--` stands before the name in the
            // resolvectl command.
            EXPECT_TRUE(control_command(net.system, r));
        }
    }
    // The whole action: `invalid` before anything runs, whether the request rule (a leading
    // dash) or the nmcli rule refuses it.
    for (const std::string name : {"h", "help", "-h", "--help"}) {
        for (const auto action : {DnsSet, DnsRevert}) {
            SCOPED_TRACE(name);
            ScriptedNetwork net;
            net.listing();
            auto r = request(action);
            r.interface = name;
            r.dns_servers = {"192.0.2.53"};
            auto controlled = control_network(net.system, r);
            ASSERT_FALSE(controlled);
            EXPECT_EQ(controlled.error().kind(), NetworkErrorKind::Validation);
            // An error alone would not be enough: a request refused after a command had run could
            // already have changed the host.
            EXPECT_TRUE(net.runner.calls().empty());
        }
    }
}

TEST(ControlNetwork, RefusedRequestsRunNothing) {
    const struct {
        const char* name;
        // Edits a link_up request that has no interface yet. Rows that leave the action alone
        // therefore test link_up.
        std::function<void(NetworkControlPayload&)> fill;
    } cases[] = {
        {"option-like interface", [](auto& r) { r.interface = "-h"; }},
        {"option-like interface on a route",
         [](auto& r) {
             r.action = NetworkAction::RouteAdd;
             r.destination = "default";
             r.interface = "--help";
         }},
        {"option-like interface for DNS",
         [](auto& r) {
             r.action = NetworkAction::DnsSet;
             r.interface = "-a";
             r.dns_servers = {"192.0.2.1"};
         }},
        {"address without prefix length",
         [](auto& r) {
             r.action = NetworkAction::AddressAdd;
             r.interface = "eth0";
             r.address = "192.0.2.1";
         }},
        {"route with destination only",
         [](auto& r) {
             r.action = NetworkAction::RouteAdd;
             r.destination = "default";
         }},
        {"dns set without servers",
         [](auto& r) {
             r.action = NetworkAction::DnsSet;
             r.interface = "eth0";
         }},
        {"65 DNS servers",
         [](auto& r) {
             r.action = NetworkAction::DnsSet;
             r.interface = "eth0";
             // The address itself is a valid one, so it is the number of servers that gets the
             // request refused.
             r.dns_servers.assign(65, "192.0.2.1");
         }},
        {"firewall zone with a space",
         [](auto& r) {
             r.action = NetworkAction::FirewallPortOpen;
             r.firewall_zone = "public (default)";
             r.port_spec = "443";
             r.transport_protocol = "tcp";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        // Sends the DNS rows down the resolvectl path, so that their refusal comes from the check
        // of the request and not from the extra rule for nmcli.
        net.installed.insert(Tool::Resolvectl);
        auto r = request(NetworkAction::LinkUp);
        c.fill(r);
        auto controlled = control_network(net.system, r);
        ASSERT_FALSE(controlled);
        EXPECT_EQ(controlled.error().kind(), NetworkErrorKind::Validation);
        EXPECT_TRUE(net.runner.calls().empty());
    }
}

TEST(ControlNetwork, FailuresAfterTheCheck) {
    using enum NetworkErrorKind;
    auto link_down = request(NetworkAction::LinkDown);
    link_down.interface = "eth1";
    const Strings command{"link", "set", "dev", "eth1", "down"};
    const struct {
        const char* name;
        // Prepares the answers for one row, and files under the network's root where the row needs
        // them.
        std::function<void(ScriptedNetwork&)> script;
        NetworkErrorKind want;
        // How many commands must have been started: 1 when the change itself fails, and 5 when it
        // succeeds, which is the change plus the four listing queries.
        std::size_t commands_run;
    } cases[] = {
        {"tool exits 2, no listing",
         [&](ScriptedNetwork& n) { n.runner.on(Tool::Ip, command, failed_run("exit status 2")); },
         CommandFailed, 1},
        {"tool missing",
         [&](ScriptedNetwork& n) {
             // A tool that cannot be found is reported as Io, while one that ran and exited with a
             // failure is CommandFailed. The attempt still counts as one call.
             n.runner.on(Tool::Ip, command,
                         command::CommandError{command::CommandErrorKind::NotFound,
                                               Cause::text("/usr/sbin/ip or /sbin/ip")});
         },
         Io, 1},
        {"change made, listing past its bounds",
         [&](ScriptedNetwork& n) {
             n.runner.on(Tool::Ip, command, "");
             n.listing();
             std::string text;
             for (int i = 1; i <= 65; ++i) text += "nameserver 192.0.2." + std::to_string(i) + "\n";
             // The file can only be created once its directory exists. It lies under the root of
             // the scripted network, not in the `/etc` of the host.
             std::filesystem::create_directories(n.root / "etc");
             test_support::write_file(n.root / "etc/resolv.conf", text);
         },
         Validation, 5},
        {"change made, listing output unreadable",
         [&](ScriptedNetwork& n) {
             n.runner.on(Tool::Ip, command, "");
             // `[{]` is not valid JSON. The count of 5 shows that all four queries are still run
             // before the call ends with the error.
             n.listing("[{]");
         },
         InvalidJson, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        c.script(net);
        // One request serves all rows, so only the scripted answers decide the outcome.
        auto controlled = control_network(net.system, link_down);
        ASSERT_FALSE(controlled);
        EXPECT_EQ(controlled.error().kind(), c.want);
        EXPECT_EQ(net.runner.calls().size(), c.commands_run);
    }
}

TEST(ControlNetwork, WithoutResolvectlNmcliRunsFromItsPathEvenWhenAbsent) {
    ScriptedNetwork net;  // neither tool installed
    auto r = request(NetworkAction::DnsRevert);
    r.interface = "eth0";
    // The choice falls on nmcli without asking whether it is installed. Its absence shows when it
    // is started, as a NotFound that becomes Io, and not as a refusal of the request.
    net.runner.on(Tool::Nmcli, {"device", "reapply", "eth0"},
                  command::CommandError{command::CommandErrorKind::NotFound,
                                        Cause::text("/usr/bin/nmcli or /bin/nmcli")});
    auto controlled = control_network(net.system, r);
    ASSERT_FALSE(controlled);
    EXPECT_EQ(controlled.error().kind(), NetworkErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::network
