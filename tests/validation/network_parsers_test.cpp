#include "core/validation/interface_name.hpp"
#include "core/validation/network_address.hpp"
#include "core/validation/port_spec.hpp"
#include "core/validation/route_destination.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::validation {
namespace {

TEST(ParseIpAddress, AcceptsExactlyTheTextForms) {
    const struct {
        std::string text;
        std::optional<IpFamily> want;
    } cases[] = {
        {"0.0.0.0", IpFamily::V4},
        {"192.168.1.10", IpFamily::V4},
        {"255.255.255.255", IpFamily::V4},
        {"256.1.1.1", std::nullopt},
        {"01.2.3.4", std::nullopt},  // leading zero
        {"1.2.3.00", std::nullopt},  // leading zero
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {".1.2.3.4", std::nullopt},
        {"1..3.4", std::nullopt},
        {"1.2.3.+4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {"", std::nullopt},
        {"::", IpFamily::V6},
        {"::1", IpFamily::V6},
        {"1::", IpFamily::V6},
        {"fe80::1", IpFamily::V6},
        {"2001:DB8:0:0:8:800:200C:417A", IpFamily::V6},
        {"2001:db8::8:800:200c:417a", IpFamily::V6},
        {"1:2:3:4:5:6:7:8", IpFamily::V6},
        {"1:2:3:4:5:6:7::", IpFamily::V6},
        {"::2:3:4:5:6:7:8", IpFamily::V6},
        {"0000:0:0:0:0:0:0:0001", IpFamily::V6},  // four digits may start with zeros
        {"::ffff:192.0.2.1", IpFamily::V6},       // dotted tail
        {"::192.0.2.1", IpFamily::V6},
        {"1:2:3:4:5:6:192.0.2.1", IpFamily::V6},
        {"1:2:3:4:5::192.0.2.1", IpFamily::V6},
        {"1:2:3:4:5:6:7:192.0.2.1", std::nullopt},  // nine groups' worth
        {"::ffff:192.0.2.01", std::nullopt},        // tail with a leading zero
        {"::192.0.2.1:1", std::nullopt},            // tail not last
        {"192.0.2.1::", std::nullopt},
        {"1:2:3:4:5:6:7", std::nullopt},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"1:2:3:4:5:6:7:8::", std::nullopt},  // "::" must stand for a zero group
        {"::1:2:3:4:5:6:7:8", std::nullopt},
        {"1::2::3", std::nullopt},
        {":::", std::nullopt},
        {"1:::2", std::nullopt},
        {":1::", std::nullopt},
        {"::1:", std::nullopt},
        {":", std::nullopt},
        {"12345::", std::nullopt},
        {"g::1", std::nullopt},
        {"fe80::1%eth0", std::nullopt},  // zone index
        {"[::1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto address = parse_ip_address(c.text);
        ASSERT_EQ(address.has_value(), c.want.has_value());
        if (address) {
            EXPECT_EQ(address->family, *c.want);
        }
    }
}

TEST(ParseIpAddress, GivesTheAddressBytes) {
    auto v4 = parse_ip_address("10.0.200.7");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->bytes[0], 10);
    EXPECT_EQ(v4->bytes[2], 200);
    EXPECT_EQ(v4->bytes[3], 7);

    auto mapped = parse_ip_address("::ffff:10.0.200.7");
    auto spelled = parse_ip_address("0:0:0:0:0:ffff:a00:c807");
    ASSERT_TRUE(mapped && spelled);
    EXPECT_EQ(*mapped, *spelled);
    auto gap = parse_ip_address("2001:db8::1");
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->bytes[0], 0x20);
    EXPECT_EQ(gap->bytes[1], 0x01);
    EXPECT_EQ(gap->bytes[15], 0x01);
    EXPECT_EQ(gap->bytes[14], 0x00);
}

TEST(ParsePortSpec, AcceptsPortsAndRanges) {
    const struct {
        std::string text;
        std::optional<PortRange> want;
    } cases[] = {
        {"22", PortRange{22, 22}},
        {"8000-8080", PortRange{8000, 8080}},
        {"+443", PortRange{443, 443}},
        {"0080", PortRange{80, 80}},
        {"65535", PortRange{65535, 65535}},
        {"1-65535", PortRange{1, 65535}},
        {"80-80", PortRange{80, 80}},
        {"+80-+90", PortRange{80, 90}},
        {"0", std::nullopt},
        {"0-10", std::nullopt},
        {"90-80", std::nullopt},
        {"8000-", std::nullopt},
        {"-80", std::nullopt},
        {"1-2-3", std::nullopt},
        {"65536", std::nullopt},
        {"1-65536", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"22 ", std::nullopt},
        {"80 - 90", std::nullopt},
        {"+", std::nullopt},
        {"++80", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"http", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_port_spec(c.text), c.want);
    }
}

TEST(CheckPortSpec, NeedsBothPartsAndAnExactProtocol) {
    using Opt = std::optional<std::string>;
    const struct {
        const char* name;
        Opt spec, protocol;
        bool want;
    } cases[] = {
        {"tcp port", "22", "tcp", true},
        {"udp range", "60000-61000", "udp", true},
        {"upper-case protocol", "22", "TCP", false},
        {"other protocol", "22", "sctp", false},
        {"padded protocol", "22", "tcp ", false},
        {"no protocol", "22", std::nullopt, false},
        {"no spec", std::nullopt, "tcp", false},
        {"bad spec", "0", "tcp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_port_spec(c.spec, c.protocol), c.want);
    }
}

TEST(ParseRouteDestination, AcceptsDefaultAndNetworks) {
    const struct {
        std::string text;
        bool want;
    } cases[] = {
        {"default", true},      {"10.0.0.0/8", true},
        {"10.0.0.1/32", true},  {"10.0.0.0/+24", true},
        {"10.0.0.0/024", true}, {"2001:db8::/128", true},
        {"::/0", true},         {"::ffff:10.0.0.0/104", true},
        {"10.0.0.0/33", false}, {"2001:db8::/129", false},
        {"10.0.0.0", false},                              // no slash
        {"10.0.0.0/", false},                             // nothing after the slash
        {"10.0.0.0/+", false},                            // a lone sign
        {"10.0.0.0/-1", false}, {"10.0.0.0/8/8", false},  // cut at the first slash
        {"010.0.0.0/8", false}, {"fe80::%eth0/64", false},
        {"Default", false},     {"default/0", false},
        {"/8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_route_destination(c.text).has_value(), c.want);
        auto checked = check_route_destination(c.text);
        EXPECT_EQ(checked.has_value(), c.want);
        if (!checked) {
            EXPECT_EQ(checked.error(),
                      ValidationError::invalid_field("network.control.destination"));
        }
    }
    auto network = parse_route_destination("192.0.2.0/24");
    ASSERT_TRUE(network);
    EXPECT_FALSE(network->is_default);
    EXPECT_EQ(network->prefix_length, 24);
    EXPECT_EQ(network->address.family, IpFamily::V4);
}

TEST(CheckInterfaceName, AppliesTheBoundedTextThenTheBytes) {
    const struct {
        const char* name;
        std::string text;
        bool want;
    } cases[] = {
        {"ethernet", "enp0s31f6", true},
        {"vlan", "eth0.100", true},
        {"fifteen characters", std::string(15, 'a'), true},
        {"sixteen characters", std::string(16, 'a'), false},
        {"fifteen two-byte characters",
         [] {
             std::string s;
             for (int i = 0; i < 15; ++i) s += "\xc3\xa9";  // U+00E9
             return s;
         }(),
         true},
        {"empty", "", false},
        {"slash", "eth/0", false},
        {"colon", "eth0:1", false},
        {"semicolon", "eth0;", false},
        {"backslash", "eth\\0", false},
        {"space", "eth 0", false},
        {"tab", "eth\t0", false},
        {"DEL", "eth\x7f", false},
        {"C1 control", "eth\xc2\x85", false},
        {"no-break space only", "\xc2\xa0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_interface_name(c.text);
        EXPECT_EQ(checked.has_value(), c.want);
        if (!checked) {
            EXPECT_EQ(checked.error(), ValidationError::invalid_field("network.interface.name"));
        }
    }
}

}  // namespace
}  // namespace quorvane::validation
