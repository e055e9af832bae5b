/*
 * Runs list_network against a ScriptedNetwork, whose commands answer with prepared text and whose
 * root directory stands in for the file system. The listing is put together from four queries, for
 * addresses, IPv4 routes, IPv6 routes and listeners, and from the resolver file under that root.
 * The tests separate three outcomes: a complete listing, a listing with `truncated` set because
 * records were cut or left out, and an error with no listing. The number and order of the commands
 * run are checked too, as they show how far a failing listing got.
 */
#include "core/network/listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "scripted_network.hpp"

namespace quorvane::network {
namespace {

using command::Tool;
using test_support::ScriptedNetwork;

std::string interfaces_json(int count, int first_index = 1) {
    std::string text = "[";
    // Highest index first, so the cut has to come after the sort.
    for (int i = count - 1; i >= 0; --i) {
        const int index = first_index + i;
        text += "{\"ifindex\":" + std::to_string(index) + ",\"ifname\":\"if" +
                std::to_string(index) + "\",\"mtu\":1500}";
        // The loop counts down, so i == 0 is the last object and takes no comma. A count of 3
        // prints indexes 3, 2, 1, and a count of 0 leaves "[]".
        if (i != 0) text += ",";
    }
    return text + "]";
}

std::string routes_json(int count, const std::string& prefix) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i != 0) text += ",";
        // The number is appended as plain text, so large counts give destinations such as
        // "10.0.0.1023". The case at the caps still expects nothing to be left out, so it depends
        // on the listing carrying such text as it is.
        text += "{\"dst\":\"" + prefix + std::to_string(i) + "\",\"dev\":\"lo\"}";
    }
    return text + "]";
}

std::string listeners_text(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Ports start at 1 because a listener on port 0 would be left out and set `truncated`,
        // which would spoil the cap cases.
        text += "tcp LISTEN 0 5 127.0.0.1:" + std::to_string(i + 1) + " 0.0.0.0:*\n";
    }
    return text;
}

TEST(ListNetwork, AssemblesEveryPartInOrder) {
    ScriptedNetwork net;
    net.listing(test_support::kLoopbackJson, R"([{"dst":"127.0.0.0/8","dev":"lo"}])",
                R"([{"dst":"::1","dev":"lo","metric":256}])",
                "tcp LISTEN 0 5 127.0.0.1:8080 0.0.0.0:* users:((\"x\",pid=1,fd=3))\n");
    // The resolver file goes under the scripted root, so the DNS values expected below come from
    // this text and not from the host.
    std::filesystem::create_directories(net.root / "etc");
    test_support::write_file(net.root / "etc/resolv.conf", "nameserver 192.0.2.53\nsearch lab\n");

    auto listing = list_network(net.system);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->interfaces.size(), 1U);
    EXPECT_EQ(listing->interfaces[0].operational_state, "unknown");
    // One route was scripted for each family, and the IPv4 one has to come first.
    ASSERT_EQ(listing->routes.size(), 2U);
    EXPECT_EQ(listing->routes[0].family, "inet");
    EXPECT_EQ(listing->routes[1].family, "inet6");
    ASSERT_EQ(listing->listeners.size(), 1U);
    EXPECT_EQ(listing->listeners[0].port, 8080);
    EXPECT_EQ(listing->dns_servers, std::vector<std::string>{"192.0.2.53"});
    EXPECT_EQ(listing->dns_search_domains, std::vector<std::string>{"lab"});
    EXPECT_FALSE(listing->firewall_available);  // no firewall-cmd installed
    EXPECT_FALSE(listing->truncated);
    // The exact list pins the order of the queries and shows that no firewall command is tried
    // when the tool is not installed.
    EXPECT_EQ(net.commands(),
              (std::vector<std::string>{"ip -j address show", "ip -j -4 route show table all",
                                        "ip -j -6 route show table all", "ss -H -lntup"}));
}

TEST(ListNetwork, CutsCappedListsAfterSortingAndSetsTruncated) {
    // The route cap is shared by both families: 1024 + 1024 just fits in 2048, while 2000 + 100
    // loses its last 52 IPv6 routes. Reaching a cap exactly does not set `truncated`; one listener
    // more, 2049, does.
    const struct {
        const char* name;
        int interfaces, routes4, routes6, listeners;
        std::size_t want_interfaces, want_routes, want_listeners;
        bool truncated;
    } cases[] = {
        {"all at their caps", 256, 1024, 1024, 2048, 256, 2048, 2048, false},
        {"300 interfaces", 300, 0, 0, 0, 256, 0, 0, true},
        {"routes of both families past the cap", 1, 2000, 100, 0, 1, 2048, 0, true},
        {"listeners past the cap", 1, 0, 0, 2049, 1, 0, 2048, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        net.listing(interfaces_json(c.interfaces), routes_json(c.routes4, "10.0.0."),
                    routes_json(c.routes6, "fd00::"), listeners_text(c.listeners));
        auto listing = list_network(net.system);
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(listing->interfaces.size(), c.want_interfaces);
        EXPECT_EQ(listing->routes.size(), c.want_routes);
        EXPECT_EQ(listing->listeners.size(), c.want_listeners);
        EXPECT_EQ(listing->truncated, c.truncated);
        if (!listing->interfaces.empty()) {
            EXPECT_EQ(listing->interfaces.front().index, 1U);
            // The indexes are printed from the highest down, so cutting 300 interfaces before
            // sorting would keep 45 to 300. Cutting after sorting keeps 1 to 256, so the last
            // index equals the count.
            EXPECT_EQ(listing->interfaces.back().index, c.want_interfaces);
        }
        // IPv4 routes come first and are kept whole before any IPv6 one.
        if (c.routes4 == 2000) {
            // Positions 0 to 1999 hold the IPv4 routes, which makes 2000 the place of the first
            // IPv6 route, numbered 0 by the helper.
            EXPECT_EQ(listing->routes[1999].family, "inet");
            EXPECT_EQ(listing->routes[2000].destination, "fd00::0");
        }
    }
}

TEST(ListNetwork, FailsWithTheFirstFailingStep) {
    using enum NetworkErrorKind;
    // A command that fails ends the listing at once, so a failed address query leaves one call.
    // Output that cannot be read shows up later: the empty IPv6 answer is reported only after all
    // four commands have run.
    const struct {
        const char* name;
        std::function<void(ScriptedNetwork&)> script;
        NetworkErrorKind want;
        std::size_t commands_run;
    } cases[] = {
        {"address query fails",
         [](ScriptedNetwork& n) {
             // No other answer is scripted, because the listing must stop before it asks for one.
             n.runner.on(Tool::Ip, test_support::kAddressQuery, test_support::failed_run());
         },
         CommandFailed, 1},
        {"IPv6 routes print nothing",
         [](ScriptedNetwork& n) { n.listing(test_support::kLoopbackJson, "[]", ""); }, InvalidJson,
         4},
        {"ss missing",
         [](ScriptedNetwork& n) {
             // The expected Io error depends on this answer still holding after listing() has
             // scripted the rest.
             n.runner.on(Tool::Ss, test_support::kListenerQuery,
                         command::CommandError{command::CommandErrorKind::NotFound,
                                               Cause::text("/usr/sbin/ss or /bin/ss")});
             n.listing();
         },
         Io, 4},
        {"65 DNS servers",
         [](ScriptedNetwork& n) {
             n.listing();
             std::string text;
             // Too many DNS servers are a Validation error, unlike too many interfaces, routes or
             // listeners, which are cut and marked.
             for (int i = 1; i <= 65; ++i) text += "nameserver 192.0.2." + std::to_string(i) + "\n";
             std::filesystem::create_directories(n.root / "etc");
             test_support::write_file(n.root / "etc/resolv.conf", text);
         },
         Validation, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        c.script(net);
        auto listing = list_network(net.system);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), c.want);
        EXPECT_EQ(net.runner.calls().size(), c.commands_run);
    }
}

// A record the listing cannot carry is left out; the rest is listed and `truncated` set.
TEST(ListNetwork, LeavesOutTheRecordsThatBreakTheirRules) {
    // "sixteen-chars-xx" has 16 characters, one more than Linux allows in an interface name. In
    // "\xC3(" the first byte opens a two-byte UTF-8 sequence that "(" cannot continue.
    const struct {
        const char* name;
        std::function<void(ScriptedNetwork&)> script;
    } cases[] = {
        {"route interface name too long",
         [](ScriptedNetwork& n) {
             n.listing(test_support::kLoopbackJson,
                       R"([{"dst":"10.0.0.0/8","dev":"sixteen-chars-xx"}])");
         }},
        {"duplicate interface name",
         [](ScriptedNetwork& n) {
             n.listing(
                 R"([{"ifindex":1,"ifname":"a","mtu":1},{"ifindex":2,"ifname":"a","mtu":1}])");
         }},
        {"listener on port 0",
         [](ScriptedNetwork& n) {
             n.listing(test_support::kLoopbackJson, "[]", "[]", "udp UNCONN 0 0 0.0.0.0:0 x\n");
         }},
        {"listener address not UTF-8",
         [](ScriptedNetwork& n) {
             n.listing(test_support::kLoopbackJson, "[]", "[]", "tcp LISTEN 0 1 \xC3(:80 x\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        c.script(net);
        auto listing = list_network(net.system);
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_TRUE(listing->truncated);
        // Also holds for the duplicate name, where at least one of the two interfaces has to
        // remain.
        EXPECT_FALSE(listing->interfaces.empty());
        // The route and listener cases script a single such record, the bad one, so an empty list
        // shows that it was left out.
        EXPECT_TRUE(listing->routes.empty());
        EXPECT_TRUE(listing->listeners.empty());
    }
}

// Owner names of any bytes (any user may name a process and listen on a high port) are shown,
// one record each; nothing is left out, so the listing is complete.
TEST(ListNetwork, ListsListenersWhateverTheirOwnersAreNamed) {
    ScriptedNetwork net;
    net.listing(
        test_support::kLoopbackJson, "[]", "[]",
        "tcp LISTEN 0 128 127.0.0.1:41000 0.0.0.0:* users:((\"ab\xff\xfe"
        "cd\",pid=9,fd=3))\n"
        "tcp LISTEN 0 128 127.0.0.1:41001 0.0.0.0:* users:((\"x\ntcp L 0 0 *:7\",pid=8,fd=3))\n");
    auto listing = list_network(net.system);
    ASSERT_TRUE(listing) << listing.error().message();
    // Odd bytes in an owner name are replaced and the record stays, whereas odd bytes in the
    // address cost the whole record in the test above.
    EXPECT_FALSE(listing->truncated);
    // Two, not three: the text after the line feed in the second name looks like a listener on
    // port 7 but belongs to the owner list.
    ASSERT_EQ(listing->listeners.size(), 2U);
    EXPECT_EQ(listing->listeners[0].process, "users:((\"ab\uFFFD\uFFFDcd\",pid=9,fd=3))");
    EXPECT_EQ(listing->listeners[1].port, 41001);
    EXPECT_EQ(listing->listeners[1].process, "users:((\"x\uFFFDtcp L 0 0 *:7\",pid=8,fd=3))");
}

}  // namespace
}  // namespace quorvane::network
