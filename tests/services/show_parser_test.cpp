/*
 * Checks how the output of systemctl show becomes service records. The input is a run of blocks
 * parted by blank lines, each made of Key=value lines, and the tests tell three outcomes apart: a
 * block that is read, a unit that breaks a rule and is counted in left_out while its neighbours
 * stay, and a line that cannot be read, which fails the whole output with InvalidData. The block
 * helper writes the lines a valid unit needs, so a case states only what differs.
 */
#include "core/services/show_parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::services {
namespace {

// The states every valid block needs, after an Id line.
std::string block(std::string id, std::string more = {}) {
    // `more` comes last, and since the last value of a key wins it can also override a line above:
    // block("odd.service", "LoadState=\n") holds both loaded and an empty LoadState, and the empty
    // one counts. The text ends in a single newline, so joining two blocks takes one more "\n" for
    // the blank line between them.
    return "Id=" + id + "\nLoadState=loaded\nActiveState=active\nSubState=running\n" + more;
}

TEST(ParseServiceUnits, ReadsTheCapturedBlocks) {
    auto parsed = parse_service_units(test_support::read_fixture("services/show-units.txt"));
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_FALSE(parsed->left_out.any());
    const auto* units = &parsed->units;
    ASSERT_EQ(units->size(), 4u);
    const auto& cron = (*units)[0];
    EXPECT_EQ(cron.name, "cron.service");
    EXPECT_EQ(cron.description, "Regular background program processing daemon");
    EXPECT_EQ(cron.load_state, "loaded");
    EXPECT_EQ(cron.active_state, "active");
    EXPECT_EQ(cron.sub_state, "running");
    EXPECT_EQ(cron.unit_file_state, "enabled");
    EXPECT_EQ(cron.main_pid, 612u);
    EXPECT_EQ(cron.status_text, std::nullopt);
    EXPECT_EQ(cron.active_since, "Wed 2026-12-16 05:58:12 UTC");
    const auto& missing = (*units)[2];
    EXPECT_EQ(missing.name, "nonexistent.service");
    EXPECT_EQ(missing.load_state, "not-found");
    // A unit that systemd does not find still gets a record; what it has no value for is nullopt,
    // not empty text or 0.
    EXPECT_EQ(missing.unit_file_state, std::nullopt);
    EXPECT_EQ(missing.main_pid, std::nullopt);
    EXPECT_EQ(missing.active_since, std::nullopt);
    // The last block has no blank line after it and is still taken, escapes and all.
    const auto& fsck = (*units)[3];
    // In this raw string \x2d is four characters, so the parser must leave systemd's escaping of
    // the name as it is.
    EXPECT_EQ(fsck.name, R"(systemd-fsck@dev-disk-by\x2duuid-1f2e.service)");
    EXPECT_EQ(fsck.status_text, "Checking in progress on 1 disks (42.0% complete)");
}

TEST(ParseServiceUnits, FillsTheRecordByTheBlockRules) {
    // Every case must be read with no unit left out. `count` is the number of records wanted,
    // while main_pid and description are compared with the first record only. Most cases expect
    // the name as the description, because the block helper writes no Description line.
    const struct {
        const char* name;
        std::string input;
        std::size_t count;
        std::optional<std::uint32_t> main_pid;
        std::string description;
    } cases[] = {
        {"MainPID with a plus", block("a.service", "MainPID=+42\n"), 1, 42, "a.service"},
        {"MainPID 0 is absent", block("a.service", "MainPID=0\n"), 1, std::nullopt, "a.service"},
        {"MainPID missing is absent", block("a.service"), 1, std::nullopt, "a.service"},
        {"empty Description gives the name", block("a.service", "Description=\n"), 1, std::nullopt,
         "a.service"},
        {"last value wins", block("a.service", "Description=one\nDescription=two\nMainPID=1\n"), 1,
         1, "two"},
        {"a value keeps further equals signs", block("a.service", "Description=x=y=z\n"), 1,
         std::nullopt, "x=y=z"},
        {"CRLF lines",
         "Id=a.service\r\nLoadState=loaded\r\nActiveState=active\r\n"
         "SubState=dead\r\n\r\n",
         1, std::nullopt, "a.service"},
        {"blocks without an Id or with an empty one are skipped",
         "LoadState=loaded\n\nId=\nLoadState=loaded\n\n" + block("a.service"), 1, std::nullopt,
         "a.service"},
        {"extra blank lines between blocks", "\n\n" + block("a.service") + "\n\n\n", 1,
         std::nullopt, "a.service"},
        {"unknown keys are read and ignored", block("a.service", "Foo=bar\n"), 1, std::nullopt,
         "a.service"},
        {"empty output", "", 0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_service_units(c.input);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_FALSE(parsed->left_out.any());
        const auto* units = &parsed->units;
        ASSERT_EQ(units->size(), c.count);
        // Without a record front() would be undefined, so the empty output ends here.
        if (c.count == 0) continue;
        EXPECT_EQ(units->front().main_pid, c.main_pid);
        EXPECT_EQ(units->front().description, c.description);
    }
}

TEST(ParseServiceUnits, FailsTheWholeOutputOnlyWhenItCannotBeRead) {
    // The MainPID rows mark the edges of an unsigned 32-bit number: 4294967296 is 2^32, one past
    // the largest value, and a plus needs digits after it, so "+" fails although "+42" is read as
    // 42. A line that holds only a blank does not part blocks as an empty line does; it is a line
    // without an equals sign.
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"a line without an equals sign", block("a.service", "junk\n")},
        {"a whitespace-only line", block("a.service", " \n")},
        {"MainPID -1", block("a.service", "MainPID=-1\n")},
        {"MainPID empty", block("a.service", "MainPID=\n")},
        {"MainPID a lone plus", block("a.service", "MainPID=+\n")},
        {"MainPID past 32 bits", block("a.service", "MainPID=4294967296\n")},
        {"MainPID with a letter", block("a.service", "MainPID=12a\n")},
        {"a bad line after a good block", block("a.service") + "\n" + block("b.service", "x\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto units = parse_service_units(c.input);
        // In the last case a good unit stands before the bad line and is lost too: the result is
        // either an error or units, never both.
        ASSERT_FALSE(units);
        EXPECT_EQ(units.error().kind(), ServiceErrorKind::InvalidData);
    }
}

// One odd unit among good ones is left out and counted; the units around it stay.
TEST(ParseServiceUnits, LeavesOutUnitsThatBreakTheUnitRule) {
    // `field` is the name reported for the rule that was broken. The three state keys share
    // services.unit.state, so the field alone does not say which of them was wrong. Each odd block
    // still consists of Key=value lines, which is why it costs one unit and not the whole output.
    const struct {
        const char* name;
        std::string odd;
        const char* field;
    } cases[] = {
        {"an Id with a blank", block("a b.service"), "services.unit.name"},
        {"an Id of another unit type", block("a.socket"), "services.unit.name"},
        {"an Id that is .service alone", block(".service"), "services.unit.name"},
        {"a missing SubState", "Id=odd.service\nLoadState=loaded\nActiveState=active\n",
         "services.unit.state"},
        {"an empty LoadState", block("odd.service", "LoadState=\n"), "services.unit.state"},
        {"a state in capitals", block("odd.service", "ActiveState=Active\n"),
         "services.unit.state"},
        {"a control character in the description", block("odd.service", "Description=a\x1b[0m\n"),
         "services.unit.description"},
        {"a status text of 513 characters",
         block("odd.service", "StatusText=" + std::string(513, 's') + "\n"),
         "services.unit.status_text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd unit stands in the middle, so the check covers both the unit read before it and
        // the reading that goes on after it. c.odd ends in its own newline, and the one added here
        // makes the blank line.
        auto parsed =
            parse_service_units(block("a.service") + "\n" + c.odd + "\n" + block("b.service"));
        ASSERT_TRUE(parsed) << parsed.error().message();
        ASSERT_EQ(parsed->units.size(), 2U);
        EXPECT_EQ(parsed->units[0].name, "a.service");
        EXPECT_EQ(parsed->units[1].name, "b.service");
        // The parse itself succeeds, so a caller learns of the missing unit from left_out and from
        // nowhere else in the result.
        EXPECT_EQ(parsed->left_out.count, 1U);
        EXPECT_EQ(parsed->left_out.field, c.field);
    }
}

}  // namespace
}  // namespace quorvane::services
