#include "core/network/listener_line.hpp"

#include "core/network/listener_owners.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace quorvane::network {
namespace {

TEST(ParseListenerLine, ReadsTheLocalAddressPortAndProcess) {
    const struct {
        const char* name;
        std::string line;
        std::string protocol, address;
        std::uint16_t port;
        std::optional<std::string> process;
    } cases[] = {
        {"bracketed IPv6 with process",
         R"(tcp   LISTEN 0      128    [::]:22    [::]:*    users:(("sshd",pid=812,fd=4)))", "tcp",
         "::", 22, R"(users:(("sshd",pid=812,fd=4)))"},
        {"UDP with interface suffix, six fields", "udp UNCONN 0 0 127.0.0.53%lo:53 0.0.0.0:*",
         "udp", "127.0.0.53%lo", 53, std::nullopt},
        {"nine fields joined by one space", "tcp LISTEN 0 5 *:631 *:* a  b\tc", "tcp", "*", 631,
         "a b c"},
        {"bracketed address with zone", "tcp LISTEN 0 5 [fe80::1%eth0]:8080 [::]:*", "tcp",
         "fe80::1%eth0", 8080, std::nullopt},
        {"leading and trailing white space", "  tcp LISTEN 0 5 0.0.0.0:80 0.0.0.0:*  ", "tcp",
         "0.0.0.0", 80, std::nullopt},
        {"plus sign before the port", "tcp LISTEN 0 5 0.0.0.0:+80 0.0.0.0:*", "tcp", "0.0.0.0", 80,
         std::nullopt},
        {"highest port", "tcp LISTEN 0 5 0.0.0.0:65535 x", "tcp", "0.0.0.0", 65535, std::nullopt},
        {"Unicode space splits", "tcp\xC2\xA0LISTEN 0 5 0.0.0.0:80", "tcp", "0.0.0.0", 80,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = parse_listener_line(c.line);
        ASSERT_TRUE(listener);
        EXPECT_EQ(listener->protocol, c.protocol);
        EXPECT_EQ(listener->local_address, c.address);
        EXPECT_EQ(listener->port, c.port);
        EXPECT_EQ(listener->process, c.process);
    }
}

TEST(ParseListenerLine, SkipsLinesWithoutAListener) {
    const char* lines[] = {
        "",
        "tcp LISTEN 0 128",            // four fields
        "tcp LISTEN 0 128 [::]:* x",   // asterisk port
        "tcp LISTEN 0 128 [::]: x",    // empty port
        "tcp LISTEN 0 128 host x",     // no colon
        "tcp LISTEN 0 128 a:-1 x",     // minus sign
        "tcp LISTEN 0 128 a:65536 x",  // past 16 bits
        "tcp LISTEN 0 128 a:99999999999999999999 x",
        "tcp LISTEN 0 128 a:++1 x",
        "tcp LISTEN 0 128 a:http x",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_listener_line(line));
    }
}

TEST(ParseListeners, SplitsLinesAndRefusesNonUtf8) {
    auto listeners =
        parse_listeners("tcp LISTEN 0 1 0.0.0.0:1 x\r\nnot a listener\n\nudp UNCONN 0 0 [::]:2 x");
    ASSERT_TRUE(listeners);
    ASSERT_EQ(listeners->size(), 2U);
    EXPECT_EQ((*listeners)[0].port, 1);
    EXPECT_EQ((*listeners)[0].process, std::nullopt);  // the carriage return made no field
    EXPECT_EQ((*listeners)[1].protocol, "udp");

    auto empty = parse_listeners("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto bad = parse_listeners("tcp LISTEN 0 1 0.0.0.0:1 x \xFF\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), NetworkErrorKind::InvalidOutput);
}

// `users:(` and the entries of `count` sharers, pids from 10000 up, as ss prints them.
std::string owners(std::size_t count, const std::string& name = "nginx") {
    std::string text = "users:(";
    for (std::size_t i = 0; i < count; ++i) {
        text += fmt::format("{}(\"{}\",pid={},fd=6)", i ? "," : "", name, 10000 + i);
    }
    return text + ")";
}

TEST(FitListenerOwners, KeepsTheWholeLeadingEntriesThatFit) {
    // One entry of nginx is 24 characters: n of them with the commas and the frame take
    // 7 + 25 n, so 20 fit in 512 (507) and 21 do not (532).
    const std::string many = owners(24);
    const auto fitted = fit_listener_owners(many, 512);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(*fitted, owners(20));
    EXPECT_TRUE(many.starts_with(fitted->substr(0, fitted->size() - 1)));

    const struct {
        const char* name;
        std::string text;
        std::size_t bound;
        std::optional<std::string> want;
    } cases[] = {
        {"a list that fits stays", owners(3), 82, owners(3)},
        {"one character less drops the last entry", owners(3), 81, owners(2)},
        {"a name with quotes, parentheses and commas",
         R"(users:(("a"),(b",pid=1,fd=2),("c",pid=3,fd=4)))", 40,
         R"(users:(("a"),(b",pid=1,fd=2)))"},
        {"not a list", std::string(41, 'x'), 40, std::nullopt},
        {"an entry cut off", owners(2).substr(0, 45) + ")", 40, std::nullopt},
        {"a first entry past the bound", owners(1, std::string(30, 'n')), 40, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_listener_owners(c.text, c.bound), c.want);
    }
}

TEST(FitListenerOwners, CountsCharactersNotBytes) {
    // An entry named "é" is 20 characters and 21 bytes: two take 49 characters, 51 bytes.
    EXPECT_EQ(fit_listener_owners(owners(3, "\xC3\xA9"), 50), owners(2, "\xC3\xA9"));
}

}  // namespace
}  // namespace quorvane::network
