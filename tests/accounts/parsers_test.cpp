/*
 * Feeds small texts to the parsers for passwd, group, shadow, lastlog and authorized_keys, and to
 * the line splitter. Most tests are tables of named rows, where SCOPED_TRACE puts the row's name
 * into a failure. The passwd and group parsers take a single line and answer nullopt for one they
 * refuse; the lastlog, shadow and key parsers take a whole text and leave out what they cannot
 * use. Nothing is shared between the tests, so they can run in any order.
 */
#include "core/accounts/authorized_keys.hpp"
#include "core/accounts/group_parser.hpp"
#include "core/accounts/lastlog_parser.hpp"
#include "core/accounts/passwd_parser.hpp"
#include "core/accounts/shadow_parser.hpp"
#include "core/accounts/system_file.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quorvane::accounts {
namespace {

using test_support::read_fixture;

// A carriage return goes when a line feed follows it directly. In "a\rb\nc\r" the first stands
// inside a line and the second ends the text, so both stay part of their lines.
TEST(SplitLines, DropsTheCarriageReturnBeforeALineFeedOnly) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string_view> want;
    } cases[] = {
        {"empty", "", {}},
        {"final line feed starts no line", "a\nb\n", {"a", "b"}},
        {"no final line feed", "a\nb", {"a", "b"}},
        {"CRLF", "a\r\nb\r\n", {"a", "b"}},
        {"lone carriage return kept", "a\rb\nc\r", {"a\rb", "c\r"}},
        {"blank lines kept", "\n\nx\n", {"", "", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected lines are views, compared by content; the text they are split from stays
        // alive in the table row.
        EXPECT_EQ(split_lines(c.text), c.want);
    }
}

// The full name is the fifth field up to its first comma, so "Bob Builder,Room 4,555-1234," gives
// "Bob Builder". If that piece is empty or all white space, wide spaces included, the name is
// nullopt; otherwise its blanks are kept, as in " Al ". Ids may carry a leading plus but no minus
// or space, and must fit 32 bits. An empty user name or shell does not make the line invalid.
TEST(ParsePasswdLine, ReadsSevenFieldsWithNumericIds) {
    const struct {
        const char* name;
        std::string_view line;
        std::optional<PasswdEntry> want;
    } cases[] = {
        {"plain", "alice:x:1000:1000:Alice Liddell:/home/alice:/bin/bash",
         PasswdEntry{"alice", 1000, 1000, "Alice Liddell", "/home/alice", "/bin/bash"}},
        {"comment with further items",
         "bob:x:1001:100:Bob Builder,Room 4,555-1234,:/home/bob:/bin/sh",
         PasswdEntry{"bob", 1001, 100, "Bob Builder", "/home/bob", "/bin/sh"}},
        {"empty comment", "c:x:1:2::/:/bin/sh",
         PasswdEntry{"c", 1, 2, std::nullopt, "/", "/bin/sh"}},
        {"comment of commas only", "c:x:1:2:,,,:/:/bin/sh",
         PasswdEntry{"c", 1, 2, std::nullopt, "/", "/bin/sh"}},
        {"blank full name", "c:x:1:2: :/:/bin/sh",
         PasswdEntry{"c", 1, 2, std::nullopt, "/", "/bin/sh"}},
        {"full name of tabs and wide spaces before items", "c:x:1:2:\t\u3000 ,Room 4:/:/bin/sh",
         PasswdEntry{"c", 1, 2, std::nullopt, "/", "/bin/sh"}},
        {"blanks around a full name kept", "c:x:1:2: Al :/:/bin/sh",
         PasswdEntry{"c", 1, 2, " Al ", "/", "/bin/sh"}},
        {"leading plus and largest id",
         "c:x:+7:4294967295::/h:", PasswdEntry{"c", 7, 4294967295U, std::nullopt, "/h", ""}},
        {"empty name kept", ":x:1:1::/:/bin/sh",
         PasswdEntry{"", 1, 1, std::nullopt, "/", "/bin/sh"}},
        {"six fields", "c:x:1:1::/", std::nullopt},
        {"eight fields", "c:x:1:1::/:/bin/sh:extra", std::nullopt},
        {"uid not a number", "c:x:abc:1::/:/bin/sh", std::nullopt},
        {"uid empty", "c:x::1::/:/bin/sh", std::nullopt},
        {"plus alone", "c:x:+:1::/:/bin/sh", std::nullopt},
        {"minus sign", "c:x:-1:1::/:/bin/sh", std::nullopt},
        {"uid past 32 bits", "c:x:4294967296:1::/:/bin/sh", std::nullopt},
        {"gid with a space", "c:x:1: 1::/:/bin/sh", std::nullopt},
        {"comment line", "# the accounts of the machine", std::nullopt},
        // Not a comment to the parser: the listing's name rule refuses it later.
        {"hash sign in the name", "#x:x:0:0::/:/bin/sh",
         PasswdEntry{"#x", 0, 0, std::nullopt, "/", "/bin/sh"}},
        {"blank", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_passwd_line(c.line), c.want);
    }
}

// The member list is split at commas and empty pieces are dropped, so "alice,,bob," gives two
// members. Pieces are not trimmed: " alice" keeps its space and is a different name from "alice".
// The line needs exactly four fields, though the last may be empty.
TEST(ParseGroupLine, ReadsFourFieldsAndDropsEmptyMembers) {
    using Members = std::vector<std::string>;
    const struct {
        const char* name;
        std::string_view line;
        std::optional<GroupEntry> want;
    } cases[] = {
        {"members with empty pieces", "staff:x:50:alice,,bob,",
         GroupEntry{"staff", 50, Members{"alice", "bob"}}},
        {"no members", "wheel:x:10:", GroupEntry{"wheel", 10, {}}},
        {"pieces not trimmed", "g:x:1: alice", GroupEntry{"g", 1, Members{" alice"}}},
        {"name beginning with a hyphen kept", "-r:x:5:", GroupEntry{"-r", 5, {}}},
        {"three fields", "g:x:1", std::nullopt},
        {"five fields", "g:x:1:a:b", std::nullopt},
        {"gid not a number", "g:x:one:", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_group_line(c.line), c.want);
    }
}

TEST(ParseLastlog, SkipsTheHeaderAndNeverLoggedIn) {
    const auto table = parse_lastlog(read_fixture("accounts/lastlog.txt"));
    // A single entry shows that neither the header nor the rows of accounts without a login became
    // keys.
    ASSERT_EQ(table.size(), 1U);
    // The rest of the line after the name, trimmed at both ends, inner spacing kept.
    EXPECT_EQ(table.at("root"),
              "lastlog  localhost                                 Wed Dec 16 06:23:05 +0000 2026");
}

// Pieces that are not valid UTF-8 are thrown out before the header is skipped. In the row that
// begins with 0xFF 0xFE, the Username line is therefore the header; had the bad piece counted as
// one, "Username" would appear as an account. For a name that occurs twice the later line wins, so
// bob ends with "b".
TEST(ParseLastlog, EdgeCases) {
    const struct {
        const char* name;
        std::string output;
        LastLoginTable want;
    } cases[] = {
        {"empty output", "", {}},
        {"header only", "Username Port From Latest\n", {}},
        {"first valid piece is the header",
         "\xff\xfe\nUsername Port\nalice pts/0 Mon\n",
         {{"alice", "pts/0 Mon"}}},
        {"later line replaces", "H\nbob a\nbob b\n", {{"bob", "b"}}},
        {"blank and white-space lines skipped", "H\n\n   \t\ncarol x\n", {{"carol", "x"}}},
        {"invalid UTF-8 piece ignored", "H\ndave \xc3\x28\nerin y\n", {{"erin", "y"}}},
        {"name alone gives an empty value", "H\nfrank\n", {{"frank", ""}}},
        {"carriage return trimmed", "H\ngina tty1 Tue\r\n", {{"gina", "tty1 Tue"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_lastlog(c.output), c.want);
    }
}

// Only the first character of the second field decides, so "!$6$abc" and a bare "!" are both
// locked, while an empty field is not. The later of two lines for one name wins: "twice" is locked
// first and open afterwards, and ends as false.
TEST(ParseShadowLocks, LockedWhenTheHashBeginsWithBangOrStar) {
    const auto table = parse_shadow_locks(
        "bang:!$6$abc:19000:0:99999:7:::\n"
        "bang_alone:!:19000::::::\n"
        "star:*:19000:0:99999:7:::\n"
        "open:$6$abc:19000:0:99999:7:::\n"
        "empty::19000:0:99999:7:::\n"
        "nocolon\n"
        "twice:!:1::::::\n"
        "twice:$6$x:1::::::\n"
        "short:!\n");
    const LockTable want{{"bang", true},   {"bang_alone", true}, {"star", true}, {"open", false},
                         {"empty", false}, {"twice", false},     {"short", true}};
    // Comparing the whole table also proves that "nocolon" gave no entry, while "short:!" gave one
    // despite having just two fields.
    EXPECT_EQ(table, want);
}

// The hash sign is looked for after trimming, so an indented comment is dropped as well. A line
// that begins with options is kept whole, and the last line counts without a line feed.
TEST(ParseAuthorizedKeys, TrimsAndDropsBlankAndCommentLines) {
    const auto keys = parse_authorized_keys(
        "ssh-ed25519 AAAAC3 alice@a\r\n"
        "\n"
        "   # a comment\n"
        "   ssh-rsa AAAAB3 bob@b  \n"
        "#ssh-rsa hidden\n"
        "\t\n"
        "command=\"x\" ssh-rsa AAAA opt");
    const std::vector<std::string> want{"ssh-ed25519 AAAAC3 alice@a", "ssh-rsa AAAAB3 bob@b",
                                        "command=\"x\" ssh-rsa AAAA opt"};
    EXPECT_EQ(keys, want);
}

}  // namespace
}  // namespace quorvane::accounts
