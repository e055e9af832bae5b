/*
 * Feeds JSON text shaped like the output of `ip -j` to read_ip_interfaces and read_ip_routes and
 * checks the records or the error kind that come back. Each reader takes the whole text at once
 * and returns either a list or an error, so one bad member makes the whole read fail. The
 * accepting tests pin the values that stand in for missing members and the order of the result,
 * while the refusing tests run tables of malformed texts that must end in InvalidJson. No command
 * is run here.
 */
#include "core/network/ip_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::network {
namespace {

// One interface object with the members ip always prints, and `extra` spliced in.
std::string interface_json(int index, const std::string& extra) {
    // The name is built from the index, so index 4 gives "if4". `extra` lands right after the mtu
    // value and has to bring its own leading comma; an empty `extra` still leaves a complete
    // object.
    return "{\"ifindex\":" + std::to_string(index) + ",\"ifname\":\"if" + std::to_string(index) +
           "\",\"mtu\":1500" + extra + "}";
}

// Covers the optional members. A missing type or state, or an empty state, reads as "unknown",
// while a missing, empty or null address reads as no MAC at all. Given states are lower-cased, so
// "UP" is expected as "up".
TEST(ReadIpInterfaces, FillsEachMemberByTheReadingRules) {
    const struct {
        const char* name;
        std::string extra;
        std::string type, state;
        std::optional<std::string> mac;
    } cases[] = {
        {"all given", R"(,"link_type":"ether","operstate":"UP","address":"52:54:00:12:34:56")",
         "ether", "up", "52:54:00:12:34:56"},
        {"empty state", R"(,"operstate":"")", "unknown", "unknown", std::nullopt},
        {"dormant", R"(,"operstate":"DORMANT")", "unknown", "dormant", std::nullopt},
        {"lower-layer down", R"(,"operstate":"LOWERLAYERDOWN")", "unknown", "lowerlayerdown",
         std::nullopt},
        // Full lower-casing: U+0130 becomes "i" and a combining dot, not a plain "i".
        {"non-ASCII state", ",\"operstate\":\"\xC4\xB0\xC3\x89TAT\"", "unknown",
         "i\xCC\x87\xC3\xA9tat", std::nullopt},
        {"empty address", R"(,"address":"")", "unknown", "unknown", std::nullopt},
        {"null address", R"(,"address":null)", "unknown", "unknown", std::nullopt},
        {"unknown keys skipped", R"(,"qdisc":"noqueue","linkinfo":{"info_kind":"veth"})", "unknown",
         "unknown", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_ip_interfaces("[" + interface_json(4, c.extra) + "]");
        // The streamed message is evaluated just when the assertion fails, so error() is not
        // called on a successful read.
        ASSERT_TRUE(read) << read.error().message();
        ASSERT_EQ(read->size(), 1U);
        const auto& i = read->front();
        EXPECT_EQ(i.index, 4U);
        EXPECT_EQ(i.name, "if4");
        EXPECT_EQ(i.mtu, 1500U);
        EXPECT_EQ(i.interface_type, c.type);
        EXPECT_EQ(i.operational_state, c.state);
        EXPECT_EQ(i.mac_address, c.mac);
        // No case gives flags or addr_info, so their absence has to read as empty lists and not as
        // an error.
        EXPECT_TRUE(i.flags.empty());
        EXPECT_TRUE(i.addresses.empty());
    }
}

TEST(ReadIpInterfaces, KeepsInetAddressesInOrderAndSortsByIndex) {
    // Index 9 is printed before index 2, so the expected order 2, 9 can come only from sorting.
    // The leading space and the final line feed check that white space around the array is
    // accepted.
    const std::string text = " [" + interface_json(9, R"(,"flags":["UP","LOWER_UP"])") + "," +
                             interface_json(2, R"(,"addr_info":[
        {"family":"inet6","local":"fe80::1","prefixlen":64,"scope":"link"},
        {"family":"link","local":"x","prefixlen":0},
        {"family":"inet","local":"192.0.2.10","prefixlen":24}])") +
                             "]\n";
    auto read = read_ip_interfaces(text);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->size(), 2U);
    EXPECT_EQ((*read)[0].index, 2U);
    EXPECT_EQ((*read)[1].index, 9U);
    EXPECT_EQ((*read)[1].flags, (std::vector<std::string>{"UP", "LOWER_UP"}));
    const auto& addresses = (*read)[0].addresses;
    // Of the three entries the "link" one is dropped, and the other two keep their printed order,
    // inet6 before inet.
    ASSERT_EQ(addresses.size(), 2U);
    EXPECT_EQ(addresses[0].family, "inet6");
    EXPECT_EQ(addresses[0].address, "fe80::1");
    EXPECT_EQ(addresses[0].prefix_length, 64);
    EXPECT_EQ(addresses[0].scope, "link");
    EXPECT_EQ(addresses[1].family, "inet");
    // This entry has no scope member, which reads as "unknown" just as a missing state does.
    EXPECT_EQ(addresses[1].scope, "unknown");
}

TEST(ReadIpInterfaces, RefusesWhatIsNotTheExpectedRecords) {
    // The numeric cases sit one past their range: 4294967296 is 2^32, and prefix 256 does not fit
    // in 8 bits. Null is refused for ifname, flags and operstate although the first test accepts
    // it for address. An entry without "local" is refused even for the "link" family, whose
    // well-formed entries are merely dropped.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty output", ""},
        {"white space only", " \n"},
        {"object instead of array", interface_json(1, "")},
        {"text after the array", "[]x"},
        {"two arrays", "[][]"},
        {"array form of a record", R"([[1,"lo",[],65536]])"},
        {"key given twice", "[" + interface_json(1, R"(,"mtu":1500)") + "]"},
        {"ifname null", R"([{"ifindex":1,"ifname":null,"mtu":1}])"},
        {"flags null", "[" + interface_json(1, R"(,"flags":null)") + "]"},
        {"operstate null", "[" + interface_json(1, R"(,"operstate":null)") + "]"},
        {"mtu missing", R"([{"ifindex":1,"ifname":"lo"}])"},
        {"negative index", R"([{"ifindex":-1,"ifname":"lo","mtu":1}])"},
        {"index past 32 bits", R"([{"ifindex":4294967296,"ifname":"lo","mtu":1}])"},
        {"address entry without local",
         "[" + interface_json(1, R"(,"addr_info":[{"family":"inet","prefixlen":8}])") + "]"},
        {"address entry without local of another family",
         "[" + interface_json(1, R"(,"addr_info":[{"family":"link","prefixlen":8}])") + "]"},
        {"prefix past 8 bits",
         "[" +
             interface_json(1, R"(,"addr_info":[{"family":"inet","local":"a","prefixlen":256}])") +
             "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_ip_interfaces(c.text);
        // Ends the test on an unexpected success, before error() is asked of a result that holds a
        // value.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), NetworkErrorKind::InvalidJson);
    }
}

TEST(ReadIpRoutes, FillsMissingMembersAndKeepsOutputOrder) {
    // The three routes differ in what they leave out: the first has no gateway or metric, the
    // second no dst, the third no dev and a null metric.
    auto read = read_ip_routes(R"([
        {"dst":"192.0.2.0/24","dev":"eth0","protocol":"kernel","scope":"link","flags":[]},
        {"gateway":"192.0.2.1","dev":"eth0","metric":0},
        {"type":"unreachable","dst":"198.51.100.0/24","metric":null}])",
                               "inet");
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->size(), 3U);
    const auto& r = *read;
    EXPECT_EQ(r[0].destination, "192.0.2.0/24");
    EXPECT_EQ(r[0].protocol, "kernel");
    EXPECT_EQ(r[0].gateway, std::nullopt);
    EXPECT_EQ(r[0].metric, std::nullopt);
    // A route without dst is the default route, so the reader puts in the word "default".
    EXPECT_EQ(r[1].destination, "default");
    EXPECT_EQ(r[1].gateway, "192.0.2.1");
    // Metric 0 stays a value and must not be confused with a missing one; the null metric of the
    // third route reads as missing.
    EXPECT_EQ(r[1].metric, 0U);
    EXPECT_EQ(r[2].interface, std::nullopt);
    EXPECT_EQ(r[2].metric, std::nullopt);
    // The JSON does not name the family; it is taken from the second argument for every route.
    for (const auto& route : r) EXPECT_EQ(route.family, "inet");

    // An empty array is a successful read with no routes, whereas empty text is refused in the
    // test below.
    auto empty = read_ip_routes("[]\n", "inet6");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ReadIpRoutes, RefusesWhatIsNotTheExpectedRecords) {
    // A null dst is refused even though a missing dst means "default" and a null metric is
    // accepted above. Metrics must be whole and not negative, so -1 and 1.5 both fail.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty output", ""},
        {"dst null", R"([{"dst":null}])"},
        {"dst twice", R"([{"dst":"a","dst":"b"}])"},
        {"metric negative", R"([{"metric":-1}])"},
        {"metric fraction", R"([{"metric":1.5}])"},
        {"dev a number", R"([{"dev":3}])"},
        {"element not an object", "[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_ip_routes(c.text, "inet");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), NetworkErrorKind::InvalidJson);
    }
}

}  // namespace
}  // namespace quorvane::network
