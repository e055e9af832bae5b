/*
 * Checks the two readers that turn systemctl listings into service names, one for loaded units and
 * one for unit files. Both take the first column of each line and skip blank lines, and a line
 * with something other than a service name there fails the whole listing with InvalidData. The
 * unit file reader also needs a state after the name, and it drops aliases and templates without
 * an error.
 */
#include "core/services/unit_names_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::services {
namespace {

using Names = std::vector<std::string>;

TEST(ParseListedUnits, TakesTheFirstColumnOfTheCapture) {
    auto names = parse_listed_units(test_support::read_fixture("services/list-units.txt"));
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(*names,
              (Names{"cron.service", "dbus.service", "getty@tty1.service", "nonexistent.service",
                     R"(systemd-fsck@dev-disk-by\x2duuid-1f2e.service)"}));
}

TEST(ParseUnitFiles, LeavesOutAliasesAndTemplates) {
    auto names = parse_unit_files(test_support::read_fixture("services/list-unit-files.txt"));
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(*names,
              (Names{"apt-daily-upgrade.service", "apt-daily.service", "console-getty.service",
                     "cryptdisks-early.service", "cryptdisks.service", "dbus.service",
                     "debug-shell.service", "dpkg-db-backup.service", "e2scrub_all.service",
                     "e2scrub_reap.service", "emergency.service", "fstrim.service",
                     "getty-static.service", "hwclock.service"}));
}

TEST(ParseUnitNames, RefusesWhatIsNotAUnitName) {
    // `unit_files` picks the reader. In the first row the bullet itself becomes the first column,
    // so a listing with status marks is refused rather than cleaned up.
    const struct {
        const char* name;
        std::string input;
        bool unit_files;
    } cases[] = {
        {"a bullet in front of the name", "● a.service loaded failed failed A\n", false},
        {"another unit type", "a.socket loaded active running A\n", false},
        {"a unit file line without a state", "a.service\n", true},
        {"a unit file of another type", "a.timer enabled enabled\n", true},
        {"a name with a slash", "a/b.service loaded active running A\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto names = c.unit_files ? parse_unit_files(c.input) : parse_listed_units(c.input);
        ASSERT_FALSE(names);
        EXPECT_EQ(names.error().kind(), ServiceErrorKind::InvalidData);
    }
}

TEST(ParseUnitNames, SkipsBlankLinesAndReadsEmptyOutput) {
    EXPECT_EQ(parse_listed_units("").value(), Names{});
    // Blanks before the name do not count as a column, and a line of blanks alone is skipped,
    // unlike in the show parser, where it is an error.
    EXPECT_EQ(parse_listed_units("\n  \n a.service loaded active running A\n\n").value(),
              Names{"a.service"});
    // A tab parts columns as a blank does, and a line that holds only a carriage return counts as
    // blank.
    EXPECT_EQ(parse_unit_files("\r\na.service\tenabled enabled\r\n").value(), Names{"a.service"});
}

}  // namespace
}  // namespace quorvane::services
