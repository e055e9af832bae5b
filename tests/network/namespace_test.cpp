// The listing against the real ip and ss, in network namespaces these tests make.

#include "core/command/process_runner.hpp"
#include "core/network/listing.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "namespace_support.hpp"
#include "support/test_support.hpp"

namespace quorvane::network {
namespace {

using payloads::NetworkInterfacePayload;

class NetworkNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = test_support::network_namespace_unavailable()) GTEST_SKIP() << *why;
    }
};

// A socket bound to a loopback address and, for TCP, listening; its port chosen by the kernel.
class BoundSocket {
public:
    BoundSocket(int type, bool ipv6) : fd_(::socket(ipv6 ? AF_INET6 : AF_INET, type, 0)) {
        sockaddr_storage storage{};
        socklen_t size = 0;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            size = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof *a;
        }
        auto* address = reinterpret_cast<sockaddr*>(&storage);
        EXPECT_EQ(::bind(fd_, address, size), 0);
        if (type == SOCK_STREAM) {
            EXPECT_EQ(::listen(fd_, 4), 0);
        }
        EXPECT_EQ(::getsockname(fd_, address, &size), 0);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~BoundSocket() { ::close(fd_); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// Children that keep every descriptor of this process open until the sharers end: a listening
// socket forked into them is one socket with many owners, as a pre-fork server's workers keep it.
class Sharers {
public:
    explicit Sharers(int count) {
        int ends[2];
        if (::pipe(ends) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                // Only async-signal-safe calls here: this process has other threads.
                ::close(ends[1]);
                char byte = 0;
                while (::read(ends[0], &byte, 1) > 0) {
                }
                ::_exit(0);
            }
            if (child > 0) children_.push_back(child);
        }
        ::close(ends[0]);
        release_ = ends[1];
    }
    ~Sharers() {
        if (release_ >= 0) ::close(release_);  // every child's read ends
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    Sharers(const Sharers&) = delete;
    Sharers& operator=(const Sharers&) = delete;
    std::size_t size() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
    int release_ = -1;
};

std::size_t occurrences(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

// The listing of the namespace the test runs in, with the real tools and no resolver
// configuration.
Result<payloads::NetworkListingPayload> list_this_namespace() {
    command::ProcessRunner runner;
    test_support::TempDir root;
    NetworkSystem system{runner};
    system.root = root.path();
    return list_network(system);
}

const NetworkInterfacePayload* find_interface(const payloads::NetworkListingPayload& listing,
                                              const std::string& name) {
    auto it = std::ranges::find(listing.interfaces, name, &NetworkInterfacePayload::name);
    return it == listing.interfaces.end() ? nullptr : &*it;
}

TEST_F(NetworkNamespace, ListsTheStateTheTestMade) {
    test_support::in_new_network_namespace([] {
        using test_support::run_ip;
        run_ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"});
        run_ip({"link", "set", "qv1", "mtu", "1400"});
        run_ip({"address", "add", "192.0.2.1/24", "dev", "qv0"});
        run_ip({"address", "add", "2001:db8::1/64", "dev", "qv0", "nodad"});
        run_ip({"link", "set", "qv0", "up"});  // its peer stays down
        run_ip(
            {"route", "add", "198.51.100.0/24", "via", "192.0.2.254", "dev", "qv0", "metric", "7"});
        BoundSocket tcp(SOCK_STREAM, false);
        BoundSocket udp(SOCK_DGRAM, true);

        auto listing = list_this_namespace();
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_FALSE(listing->truncated);

        ASSERT_EQ(listing->interfaces.size(), 3U);
        EXPECT_TRUE(
            std::ranges::is_sorted(listing->interfaces, {}, &NetworkInterfacePayload::index));
        const auto* lo = find_interface(*listing, "lo");
        const auto* qv0 = find_interface(*listing, "qv0");
        const auto* qv1 = find_interface(*listing, "qv1");
        ASSERT_TRUE(lo && qv0 && qv1);
        EXPECT_EQ(lo->index, 1U);
        EXPECT_EQ(lo->interface_type, "loopback");
        EXPECT_EQ(lo->operational_state, "unknown");
        EXPECT_EQ(qv0->operational_state, "lowerlayerdown");
        EXPECT_EQ(qv0->interface_type, "ether");
        EXPECT_TRUE(qv0->mac_address.has_value());
        EXPECT_NE(std::ranges::find(qv0->flags, "NO-CARRIER"), qv0->flags.end());
        EXPECT_EQ(qv1->operational_state, "down");
        EXPECT_EQ(qv1->mtu, 1400U);
        ASSERT_EQ(qv0->addresses.size(), 2U);
        EXPECT_EQ(qv0->addresses[0].family, "inet");
        EXPECT_EQ(qv0->addresses[0].address, "192.0.2.1");
        EXPECT_EQ(qv0->addresses[0].prefix_length, 24);
        EXPECT_EQ(qv0->addresses[0].scope, "global");
        EXPECT_EQ(qv0->addresses[1].address, "2001:db8::1");

        auto route = std::ranges::find(listing->routes, "198.51.100.0/24",
                                       &payloads::NetworkRoutePayload::destination);
        ASSERT_NE(route, listing->routes.end());
        EXPECT_EQ(route->family, "inet");
        EXPECT_EQ(route->gateway, "192.0.2.254");
        EXPECT_EQ(route->interface, "qv0");
        EXPECT_EQ(route->metric, 7U);
        EXPECT_EQ(route->protocol, std::nullopt);  // ip omits the default "boot"
        auto inet6 = std::ranges::find(listing->routes, "2001:db8::/64",
                                       &payloads::NetworkRoutePayload::destination);
        ASSERT_NE(inet6, listing->routes.end());
        EXPECT_EQ(inet6->family, "inet6");
        EXPECT_EQ(inet6->protocol, "kernel");
        // IPv4 first: every inet route comes before every inet6 one.
        EXPECT_TRUE(std::ranges::is_partitioned(listing->routes,
                                                [](const auto& r) { return r.family == "inet"; }));
        // Routes of the local table are listed too.
        EXPECT_NE(std::ranges::find(listing->routes, "127.0.0.1",
                                    &payloads::NetworkRoutePayload::destination),
                  listing->routes.end());

        ASSERT_EQ(listing->listeners.size(), 2U);
        const auto& l4 =
            listing->listeners[0].protocol == "tcp" ? listing->listeners[0] : listing->listeners[1];
        const auto& l6 =
            listing->listeners[0].protocol == "tcp" ? listing->listeners[1] : listing->listeners[0];
        EXPECT_EQ(l4.local_address, "127.0.0.1");
        EXPECT_EQ(l4.port, tcp.port());
        ASSERT_TRUE(l4.process.has_value());
        EXPECT_NE(l4.process->find("pid=" + std::to_string(::getpid())), std::string::npos);
        EXPECT_EQ(l6.protocol, "udp");
        EXPECT_EQ(l6.local_address, "::1");
        EXPECT_EQ(l6.port, udp.port());
    });
}

// One listening socket kept by 24 processes: ss names every one of them, more than a listener
// record holds. The record stays with the whole leading owners that fit, and the listing says
// it is not complete; the other listener is listed as it is.
TEST_F(NetworkNamespace, ASocketSharedByManyProcessesKeepsItsRecord) {
    test_support::in_new_network_namespace([] {
        BoundSocket shared(SOCK_STREAM, false);
        const Sharers sharers(23);
        ASSERT_EQ(sharers.size(), 23U);
        BoundSocket alone(SOCK_DGRAM, false);  // made after the fork: one owner

        auto listing = list_this_namespace();
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_TRUE(listing->truncated);
        ASSERT_EQ(listing->listeners.size(), 2U);
        const auto tcp = std::ranges::find(listing->listeners, shared.port(),
                                           &payloads::NetworkListenerPayload::port);
        ASSERT_NE(tcp, listing->listeners.end());
        ASSERT_TRUE(tcp->process.has_value());
        const std::string& owners = *tcp->process;
        EXPECT_LE(owners.size(), 512U);
        EXPECT_TRUE(owners.starts_with("users:((\"")) << owners;
        EXPECT_TRUE(owners.ends_with("))")) << owners;
        // Whole entries only: each one names its pid and its descriptor; not all 24 fit.
        const auto entries = occurrences(owners, ",pid=");
        EXPECT_EQ(occurrences(owners, ",fd="), entries) << owners;
        EXPECT_GE(entries, 1U);
        EXPECT_LT(entries, 24U);
        const auto udp = std::ranges::find(listing->listeners, alone.port(),
                                           &payloads::NetworkListenerPayload::port);
        ASSERT_NE(udp, listing->listeners.end());
        EXPECT_EQ(udp->protocol, "udp");
        EXPECT_EQ(occurrences(udp->process.value_or(""), ",pid="), 1U);
    });
}

// Any user may name a process with bytes that are not UTF-8, or with a line feed followed by
// what looks like another ss line, and listen on a high port: each listener is listed once, its
// owner's name shown with U+FFFD, and no listener is made up of the rest of a name.
TEST_F(NetworkNamespace, OwnersOfAnyNameKeepTheirOneRecordEach) {
    test_support::in_new_network_namespace([] {
        const test_support::NamedListener odd(
            "ab\xff\xfe"
            "cd");
        const test_support::NamedListener forged("x\ntcp L 0 0 *:7");
        ASSERT_NE(odd.port(), 0);
        ASSERT_NE(forged.port(), 0);

        auto listing = list_this_namespace();
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_FALSE(listing->truncated);
        ASSERT_EQ(listing->listeners.size(), 2U);
        auto process_on = [&](std::uint16_t port) {
            auto it = std::ranges::find(listing->listeners, port,
                                        &payloads::NetworkListenerPayload::port);
            return it == listing->listeners.end() ? std::string("(none)")
                                                  : it->process.value_or("(null)");
        };
        EXPECT_TRUE(process_on(odd.port()).starts_with("users:((\"ab\uFFFD\uFFFDcd\",pid="))
            << process_on(odd.port());
        EXPECT_TRUE(process_on(forged.port()).starts_with("users:((\"x\uFFFDtcp L 0 0 *:7\",pid="))
            << process_on(forged.port());
        EXPECT_EQ(process_on(7), "(none)");
    });
}

}  // namespace
}  // namespace quorvane::network
