#include "core/network/listener_line.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvane::network
