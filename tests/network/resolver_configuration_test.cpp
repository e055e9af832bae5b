/*
 * Pins which lines of resolv.conf count and what becomes of a file that cannot be used. The first
 * test feeds text straight to the parser; the second goes through the file system under a
 * temporary root. Neither path reports an error: what is refused is left out, and an unusable file
 * gives empty lists.
 */
#include "core/network/resolver_configuration.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace quorvane::network {
namespace {

using Strings = std::vector<std::string>;

TEST(ParseResolverConfiguration, KeepsPlainServersAndSearchNames) {
    std::string seventy = "search";
    // Names run from d100 to d169. Three digits throughout make text order equal numeric order, so
    // the 64 that are kept, d100 to d163, are the same whether counted by line order or sorted.
    for (int i = 0; i < 70; ++i) seventy += " d" + std::to_string(100 + i);
    Strings first64;
    for (int i = 0; i < 64; ++i) first64.push_back("d" + std::to_string(100 + i));

    // Expected lists are sorted: "search lab corp" and "domain home" give corp, home, lab. A
    // refused value drops out without affecting the valid lines around it.
    const struct {
        const char* name;
        std::string text;
        Strings servers, domains;
    } cases[] = {
        {"sorted, deduplicated, zone refused",
         "nameserver 9.9.9.9\nnameserver 1.1.1.1\nnameserver 9.9.9.9\nnameserver fe80::1%eth0\n",
         {"1.1.1.1", "9.9.9.9"},
         {}},
        {"first address of a line", "nameserver 192.0.2.1 192.0.2.2\n", {"192.0.2.1"}, {}},
        {"search and domain merged", "search lab corp\ndomain home\n", {}, {"corp", "home", "lab"}},
        {"64 names of one line", seventy, {}, first64},
        {"comments, other keywords, semicolon lines",
         "# nameserver 192.0.2.9\n; nameserver 192.0.2.8\noptions edns0\n  nameserver 2001:db8::1  "
         "\r\nnameserver\n",
         {"2001:db8::1"},
         {}},
        {"no port, no brackets, no leading zero, no keyword case",
         "nameserver 192.0.2.1:53\nnameserver [2001:db8::1]\nnameserver 192.0.2.01\n"
         "Nameserver 192.0.2.3\n",
         {},
         {}},
        {"IPv4 tail of IPv6, tab separated",
         "nameserver\t::ffff:192.0.2.1\n",
         {"::ffff:192.0.2.1"},
         {}},
        {"empty text", "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_resolver_configuration(c.text);
        EXPECT_EQ(read.dns_servers, c.servers);
        EXPECT_EQ(read.dns_search_domains, c.domains);
    }
}

TEST(ReadResolverConfiguration, ReadsUnderTheRootAndNeverFails) {
    test_support::TempDir root;
    std::filesystem::create_directories(root / "etc");
    auto read = read_resolver_configuration(root.path());
    EXPECT_TRUE(read.dns_servers.empty());  // no file
    EXPECT_TRUE(read.dns_search_domains.empty());

    test_support::write_file(root / "etc/resolv.conf", "nameserver 192.0.2.53\nsearch lab\n");
    read = read_resolver_configuration(root.path());
    EXPECT_EQ(read.dns_servers, Strings{"192.0.2.53"});
    EXPECT_EQ(read.dns_search_domains, Strings{"lab"});

    // A link is followed, as resolv.conf often is one.
    test_support::write_file(root / "stub.conf", "nameserver 192.0.2.54\n");
    std::filesystem::remove(root / "etc/resolv.conf");
    // The target is relative to etc, so it leads to stub.conf in the temporary root.
    std::filesystem::create_symlink("../stub.conf", root / "etc/resolv.conf");
    EXPECT_EQ(read_resolver_configuration(root.path()).dns_servers, Strings{"192.0.2.54"});

    // Not UTF-8: nothing, not half.
    std::filesystem::remove(root / "etc/resolv.conf");
    // The first line would be accepted by itself, and the bad byte sits in a comment, yet the
    // server must not be returned.
    test_support::write_file(root / "etc/resolv.conf", "nameserver 192.0.2.1\n# \xFF\n");
    EXPECT_TRUE(read_resolver_configuration(root.path()).dns_servers.empty());

    // A FIFO in its place does not stall the listing.
    std::filesystem::remove(root / "etc/resolv.conf");
    // A plain open of a FIFO for reading blocks until a writer comes, and none does here, so the
    // test passes only if the call returns without waiting.
    ASSERT_EQ(::mkfifo((root / "etc/resolv.conf").c_str(), 0600), 0);
    EXPECT_TRUE(read_resolver_configuration(root.path()).dns_servers.empty());
}

}  // namespace
}  // namespace quorvane::network
