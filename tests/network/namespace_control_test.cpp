// Real link, address and route changes in network namespaces these tests make.

#include "core/command/process_runner.hpp"
#include "core/network/control.hpp"
#include "core/network/ip_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "namespace_support.hpp"
#include "support/test_support.hpp"

namespace quorvane::network {
namespace {

using payloads::NetworkAction;
using payloads::NetworkControlPayload;
using payloads::NetworkListingPayload;

// Lets the tests skip themselves on machines where a network namespace cannot be made, so that
// they do not fail there.
class NetworkNamespaceControl : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper gives a reason when namespaces cannot be used and nothing when they can.
        // Skipping in SetUp keeps the test body from running at all.
        if (auto why = test_support::network_namespace_unavailable()) GTEST_SKIP() << *why;
    }
};

// What `ip -j` says now, read by the same reader.
std::vector<payloads::NetworkInterfacePayload> ip_interfaces(NetworkSystem& system) {
    // A failed command and unreadable output both give an empty list here, not a failed assertion.
    auto out = run_query_command(system, command::Tool::Ip, {"-j", "address", "show"});
    if (!out) return {};
    auto read = read_ip_interfaces(*out);
    // Moves the list out of the local result, which would otherwise be copied into the return
    // value.
    return read ? std::move(*read) : std::vector<payloads::NetworkInterfacePayload>{};
}

std::vector<payloads::NetworkRoutePayload> ip_routes(NetworkSystem& system) {
    auto out =
        run_query_command(system, command::Tool::Ip, {"-j", "-4", "route", "show", "table", "all"});
    if (!out) return {};
    auto read = read_ip_routes(*out, "inet");
    return read ? std::move(*read) : std::vector<payloads::NetworkRoutePayload>{};
}

const payloads::NetworkInterfacePayload& interface_named(
    const std::vector<payloads::NetworkInterfacePayload>& list, const std::string& name) {
    // The function returns a reference, so the record for an unknown name must outlive the call,
    // hence static. For a known name the reference points into `list` and is good only while that
    // list lives.
    static const payloads::NetworkInterfacePayload none{};
    auto it = std::ranges::find(list, name, &payloads::NetworkInterfacePayload::name);
    return it == list.end() ? none : *it;
}

bool has_address(const std::vector<payloads::NetworkInterfacePayload>& list,
                 const std::string& name, const std::string& address) {
    const auto& i = interface_named(list, name);
    // Compares the address text alone; the prefix length plays no part in the match.
    return std::ranges::find(i.addresses, address, &payloads::NetworkAddressPayload::address) !=
           i.addresses.end();
}

bool has_route(const std::vector<payloads::NetworkRoutePayload>& routes, const std::string& dst) {
    // The destination is compared as text, so `dst` must be written the way ip prints it, with the
    // prefix length where there is one.
    return std::ranges::find(routes, dst, &payloads::NetworkRoutePayload::destination) !=
           routes.end();
}

TEST_F(NetworkNamespaceControl, EachChangeShowsInIpAndInTheListingAfterIt) {
    test_support::in_new_network_namespace([] {
        test_support::run_ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"});
        // A veth end gets its carrier from its peer. With qv1 left down, qv0 could not reach the
        // state "up" that the first step expects.
        test_support::run_ip({"link", "set", "qv1", "up"});
        command::ProcessRunner runner;
        test_support::TempDir root;
        NetworkSystem system{runner};
        // Files are read below an empty temporary directory, so the host's resolver settings stay
        // out of the listing. The directory and the runner are declared before `system` and so
        // outlive it.
        system.root = root.path();

        using Check = std::function<bool(const std::vector<payloads::NetworkInterfacePayload>&,
                                         const std::vector<payloads::NetworkRoutePayload>&)>;
        // Presets the interface to qv0 and runs `fill` last, so a step adds just the members its
        // action needs.
        auto make = [](NetworkAction action, std::function<void(NetworkControlPayload&)> fill) {
            NetworkControlPayload r;
            r.action = action;
            r.interface = "qv0";
            fill(r);
            return r;
        };
        // Used for both adding and removing, as `route` below is, so that a removal names exactly
        // what was added.
        auto address = [](NetworkControlPayload& r) {
            r.address = "192.0.2.1";
            r.prefix_length = 24;
        };
        auto route = [](NetworkControlPayload& r) {
            r.destination = "198.51.100.0/24";
            r.gateway = "192.0.2.254";
            r.metric = 0;
        };
        // In order: each step builds on the one before.
        const struct {
            const char* name;
            NetworkControlPayload request;
            Check holds;
        } steps[] = {
            {"link up", make(NetworkAction::LinkUp, [](auto&) {}),
             [](const auto& i, const auto&) {
                 return interface_named(i, "qv0").operational_state == "up";
             }},
            {"address add", make(NetworkAction::AddressAdd, address),
             [](const auto& i, const auto&) { return has_address(i, "qv0", "192.0.2.1"); }},
            {"route add", make(NetworkAction::RouteAdd, route),
             [](const auto&, const auto& r) { return has_route(r, "198.51.100.0/24"); }},
            {"route remove", make(NetworkAction::RouteRemove, route),
             [](const auto&, const auto& r) { return !has_route(r, "198.51.100.0/24"); }},
            {"address remove", make(NetworkAction::AddressRemove, address),
             [](const auto& i, const auto&) { return !has_address(i, "qv0", "192.0.2.1"); }},
            {"link down", make(NetworkAction::LinkDown, [](auto&) {}),
             [](const auto& i, const auto&) {
                 return interface_named(i, "qv0").operational_state == "down";
             }},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            auto controlled = control_network(system, step.request);
            // Returns from the lambda on the first failure, because later steps would start from a
            // state that was never reached.
            ASSERT_TRUE(controlled) << controlled.error().message();
            EXPECT_EQ(controlled->action, step.request.action);
            // The same check is made twice: first on what ip reports now, then on the listing
            // inside the answer. The second shows that the listing was taken after the change and
            // not before it.
            EXPECT_TRUE(step.holds(ip_interfaces(system), ip_routes(system)));
            EXPECT_TRUE(step.holds(controlled->listing.interfaces, controlled->listing.routes));
        }
    });
}

// The requests are well formed but name things a new namespace does not have, so the failure comes
// from ip itself. The result then holds an error in place of the answer, and with it no listing.
TEST_F(NetworkNamespaceControl, AFailingIpIsFailedWithoutAListing) {
    test_support::in_new_network_namespace([] {
        command::ProcessRunner runner;
        NetworkSystem system{runner};
        // Unlike the helper in the test above, this one presets no interface; each case names its
        // own.
        auto make = [](NetworkAction action, std::function<void(NetworkControlPayload&)> fill) {
            NetworkControlPayload r;
            r.action = action;
            fill(r);
            return r;
        };
        const struct {
            const char* name;
            NetworkControlPayload request;
        } cases[] = {
            {"no such link", make(NetworkAction::LinkUp, [](auto& r) { r.interface = "qv9"; })},
            {"address not there", make(NetworkAction::AddressRemove,
                                       [](auto& r) {
                                           // "lo" exists in every new network namespace, so what
                                           // fails is the missing address and not a missing link.
                                           r.interface = "lo";
                                           r.address = "192.0.2.77";
                                           r.prefix_length = 32;
                                       })},
            {"route not there", make(NetworkAction::RouteRemove,
                                     [](auto& r) {
                                         r.interface = "lo";
                                         // Nothing has added this route to the new namespace, so
                                         // there is nothing to remove.
                                         r.destination = "203.0.113.0/24";
                                     })},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto controlled = control_network(system, c.request);
            ASSERT_FALSE(controlled);
            EXPECT_EQ(controlled.error().kind(), NetworkErrorKind::CommandFailed);
        }
    });
}

// A change beside listeners whose owners have odd names is made and answered as done, the
// listing it carries holding both listeners.
TEST_F(NetworkNamespaceControl, AChangeBesideOddlyNamedListenersIsAnsweredAsDone) {
    test_support::in_new_network_namespace([] {
        test_support::run_ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"});
        // Both listeners stay in scope until the end of the lambda, so they are still there when
        // each of the two requests takes its listing.
        const test_support::NamedListener odd(
            "ab\xff\xfe"
            "cd");
        // If the line feed in this name ended the record, the rest would read as a listener on
        // port 7 and the count below would be three.
        const test_support::NamedListener forged("x\ntcp L 0 0 *:7");
        command::ProcessRunner runner;
        test_support::TempDir root;
        NetworkSystem system{runner};
        system.root = root.path();

        NetworkControlPayload up;
        up.action = NetworkAction::LinkUp;
        up.interface = "qv0";
        // Starts as a copy of `up` to keep the interface qv0, then replaces the action and adds
        // the address.
        NetworkControlPayload address = up;
        address.action = NetworkAction::AddressAdd;
        address.address = "192.0.2.1";
        address.prefix_length = 24;
        for (const auto& request : {up, address}) {
            auto controlled = control_network(system, request);
            ASSERT_TRUE(controlled) << controlled.error().message();
            EXPECT_EQ(controlled->action, request.action);
            // A new namespace has no listening sockets of its own, so the two made above are the
            // full count.
            EXPECT_EQ(controlled->listing.listeners.size(), 2U);
        }
        const auto now = ip_interfaces(system);
        // The peer qv1 is never set up in this test, so qv0 has no carrier and cannot be expected
        // to read "up". Being no longer "down" is what shows that the link change was made.
        EXPECT_NE(interface_named(now, "qv0").operational_state, "down");
        EXPECT_TRUE(has_address(now, "qv0", "192.0.2.1"));
    });
}

}  // namespace
}  // namespace quorvane::network
