/*
 * Checks how the text printed by `ss` becomes listeners, from one line up to a whole output.
 * listener_records cuts an output into records, which may span several lines while an owner list
 * is open; parse_listener_line reads a single line; parse_listeners does the whole job and drops
 * what is not a listener. fit_listener_owners shortens a long owner list to a bound by whole
 * entries. Many inputs carry process names with quotes, line feeds or broken UTF-8, since such a
 * name must neither split a record nor forge another one.
 */
#include "core/network/listener_line.hpp"

#include "core/network/listener_owners.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane::network {
namespace {

// The fifth field holds address and port, parted at the last colon: "[::]:22" gives "::" and 22,
// with brackets removed and a zone such as "%eth0" kept. Five fields are enough for a listener.
// The process starts at the seventh field, so "a  b\tc" in fields seven to nine comes back as "a b
// c".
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

// A line that is no listener gives an empty result, not an error. The port limits meet the test
// above: 65535 is read and 65536 is not, one plus sign is accepted and two are not.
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
        // These cases have no names, so the line itself tells which one failed.
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_listener_line(line));
    }
}

TEST(ParseListeners, SplitsLines) {
    // Four lines go in: a listener ended by a carriage return and line feed, three words of text,
    // an empty line, and a listener with no line end. Two listeners come out, and the other lines
    // leave no trace.
    auto listeners =
        parse_listeners("tcp LISTEN 0 1 0.0.0.0:1 x\r\nnot a listener\n\nudp UNCONN 0 0 [::]:2 x");
    ASSERT_EQ(listeners.size(), 2U);
    EXPECT_EQ(listeners[0].port, 1);
    EXPECT_EQ(listeners[0].process, std::nullopt);  // the carriage return made no field
    EXPECT_EQ(listeners[1].protocol, "udp");
    EXPECT_TRUE(parse_listeners("").empty());
}

// Outputs of ss 6.1 (`ss -H -lntup`) over processes the tests named with prctl(PR_SET_NAME),
// padding as printed. ss prints a name byte for byte up to its first ")".
TEST(ParseListeners, ReadsOwnerNamesOfAnyBytesAsShownFields) {
    // Ends in the colon so that a case can add its port straight away. In the tables below, string
    // literals are broken after "\xfe" because a hex escape takes in every hex digit that follows,
    // and "cd" would become part of it.
    const std::string padded = "tcp LISTEN 0      128    127.0.0.1:";
    const struct {
        const char* name;
        std::string output;
        std::vector<std::pair<std::uint16_t, std::optional<std::string>>> want;
    } cases[] = {
        {"bytes that are not UTF-8",
         padded + "41000 0.0.0.0:* users:((\"ab\xff\xfe"
                  "cd\",pid=9060,fd=3))        \n",
         {{41000, "users:((\"ab\uFFFD\uFFFDcd\",pid=9060,fd=3))"}}},
        {"a line feed and a listener-shaped rest: one record",
         padded + "41000 0.0.0.0:* users:((\"x\ntcp L 0 0 *:7\",pid=9240,fd=3))\n" + padded +
             "41001 0.0.0.0:* users:((\"sshd\",pid=1,fd=3))\n",
         {{41000, "users:((\"x\uFFFDtcp L 0 0 *:7\",pid=9240,fd=3))"},
          {41001, "users:((\"sshd\",pid=1,fd=3))"}}},
        {"a name ending in a line feed",
         padded + "41001 0.0.0.0:* users:((\"y\n\",pid=9241,fd=3))    \n",
         {{41001, "users:((\"y\uFFFD\",pid=9241,fd=3))"}}},
        {"two owners, a line feed in each",
         padded +
             "41002 0.0.0.0:* users:((\"a\n\",pid=1,fd=3),(\"b\nudp U 0 0 *:9\",pid=2,fd=3))\n",
         {{41002, "users:((\"a\uFFFD\",pid=1,fd=3),(\"b\uFFFDudp U 0 0 *:9\",pid=2,fd=3))"}}},
        {"tab and two spaces in a name: the list is kept as printed",
         padded + "41002 0.0.0.0:* users:((\"a\tb  c\",pid=9242,fd=3))\n",
         {{41002, "users:((\"a\uFFFDb  c\",pid=9242,fd=3))"}}},
        {"quotes and a pid-shaped piece in a name",
         padded + "41003 0.0.0.0:* users:((\"a\"b,pid=1,fd=2\",pid=9063,fd=3))\n",
         {{41003, "users:((\"a\"b,pid=1,fd=2\",pid=9063,fd=3))"}}},
        {"a list that never closes stays on its line",
         "tcp LISTEN 0 1 0.0.0.0:1 0.0.0.0:* users:((\"x\nudp UNCONN 0 0 [::]:2 0.0.0.0:*\n",
         {{1, "users:((\"x"}, {2, std::nullopt}}},
        {"other columns are joined, odd bytes shown",
         "tcp LISTEN 0 5 *:631 *:* a\x01 \xc3(\n",
         {{631, "a\uFFFD \uFFFD("}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each byte that is not valid UTF-8 and each control character in the process text is
        // expected as one U+FFFD, so "ab\xff\xfecd" shows two of them. The name holding "\ntcp L 0
        // 0 *:7" must stay inside the listener on port 41000 and not yield one on port 7.
        const auto listeners = parse_listeners(c.output);
        // Stops on a wrong count, since the loop below indexes both lists by the size of the
        // expected one.
        ASSERT_EQ(listeners.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(listeners[i].port, c.want[i].first);
            EXPECT_EQ(listeners[i].process, c.want[i].second);
        }
    }
}

// Only an owner list in the seventh field lets a record run past a line end. When the first list
// is open and the second line closes it, both lines form one record; when nothing closes it, each
// line stands alone. Empty lines remain as empty records, but a final line feed adds none.
TEST(ListenerRecords, RunOnOnlyWhileAnOwnerListIsOpen) {
    const struct {
        const char* name;
        std::string output;
        std::vector<std::string> want;
    } cases[] = {
        {"one a line, carriage returns dropped", "a\r\nb\n\nc", {"a", "b", "", "c"}},
        {"a list across two line ends",
         "t L 0 0 a:1 b users:((\"x\ny\nz\",pid=1,fd=2))  \nt L 0 0 a:2 b\n",
         {"t L 0 0 a:1 b users:((\"x\ny\nz\",pid=1,fd=2))  ", "t L 0 0 a:2 b"}},
        {"a list not in the seventh field does not run on",
         "t L 0 0 a:1 users:((\"x\ny\",pid=1,fd=2))\n",
         {"t L 0 0 a:1 users:((\"x", "y\",pid=1,fd=2))"}},
        {"lists left open, then one that closes",
         "t L 0 0 a:1 b users:((\"x\nt L 0 0 a:2 b users:((\"y\",pid=1,fd=2))",
         {"t L 0 0 a:1 b users:((\"x\nt L 0 0 a:2 b users:((\"y\",pid=1,fd=2))"}},
        {"a list that never closes",
         "t L 0 0 a:1 b users:((\"x\nt L 0 0 a:2 b users:((\"y\n",
         {"t L 0 0 a:1 b users:((\"x", "t L 0 0 a:2 b users:((\"y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = listener_records(c.output);
        // Copying the records into a vector of strings allows one comparison of count, order and
        // content, with both sides printed on a mismatch.
        EXPECT_EQ(std::vector<std::string>(records.begin(), records.end()), c.want);
    }
}

// `users:(` and the entries of `count` sharers, pids from 10000 up, as ss prints them.
std::string owners(std::size_t count, const std::string& name = "nginx") {
    // Starting at 10000 keeps all pids at five digits for the counts used here, so entries with
    // the same name have the same length. The sums in the tests below rely on that.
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
    // Without its closing parenthesis the shortened list must be a plain prefix of the full one,
    // so entries are neither rewritten nor reordered.
    EXPECT_TRUE(many.starts_with(fitted->substr(0, fitted->size() - 1)));

    // owners(3) is 7 + 25 * 3 = 82 characters, hence kept at 82 and cut to two entries at 81. The
    // name `a"),(b` looks like an entry boundary, yet the cut must fall after its real end: the
    // full 46 characters shrink to 29. The cut-off list gives nothing although its first entry
    // alone, 32 characters, would fit in 40. A first entry that is too long gives nothing either,
    // not an empty list.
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

// The bound of 50 lies between the two counts, so measuring in bytes would wrongly leave a single
// entry.
TEST(FitListenerOwners, CountsCharactersNotBytes) {
    // An entry named "é" is 20 characters and 21 bytes: two take 49 characters, 51 bytes.
    EXPECT_EQ(fit_listener_owners(owners(3, "\xC3\xA9"), 50), owners(2, "\xC3\xA9"));
}

}  // namespace
}  // namespace quorvane::network
