/*
 * Checks how crontab text becomes task entries, at three levels. Text goes straight to
 * parse_crontab, mainly through parse(), and its return value says whether an entry had to be left
 * out. The CronScanTest cases write files beneath a ScheduleRoot and run scan_cron_entries on its
 * system, where truncated says the same for the whole scan; two of them go on to list_tasks. Loops
 * that write files make a new root for each row, because files left by one row would be scanned
 * again in the next. Percent signs are tested apart, through cron_command and cron_line_command.
 */
#include "core/schedules/cron_scan.hpp"

#include "core/schedules/cron_entry.hpp"
#include "core/schedules/files.hpp"
#include "core/schedules/listing.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "schedule_support.hpp"

namespace quorvane::schedules {
namespace {

using test_support::ScheduleRoot;

// The two kinds of crontab differ in where the user comes from: with user_column set it is the
// field after the schedule, otherwise it is file_user and everything after the schedule is the
// command.
const Crontab kSystem{.path = "/etc/crontab", .user_column = true, .file_user = std::nullopt};
const Crontab kAlice{
    .path = "/var/spool/cron/crontabs/alice", .user_column = false, .file_user = "alice"};

// Besides collecting entries, this expects parse_crontab to return false, meaning that no entry
// was left out. Text holding an entry that must be left out therefore has to call parse_crontab
// directly. The expectation is not fatal, so the entries are returned even when it fails.
std::vector<CronEntry> parse(const Crontab& crontab, std::string_view text) {
    std::vector<CronEntry> entries;
    EXPECT_FALSE(parse_crontab(crontab, text, entries));
    return entries;
}

// Whitespace is treated differently on the two sides of the command's start. In the "tabs" row the
// schedule comes back with single spaces, "0 1 * * 1-5", while the two spaces inside "backup
// --all" stay and only the trailing one goes. An "=" after the user belongs to the command and
// does not turn the line into an assignment.
TEST(ParseCrontab, ReadsEachLineForm) {
    const struct {
        const char* name;
        const Crontab& crontab;
        std::string line;
        std::string schedule, user, command;
        bool enabled;
    } cases[] = {
        {"five fields", kSystem, "*/5 * * * * root /usr/bin/true", "*/5 * * * *", "root",
         "/usr/bin/true", true},
        {"tabs", kSystem, "0\t1\t*\t*\t1-5\tbob\tbackup  --all ", "0 1 * * 1-5", "bob",
         "backup  --all", true},
        {"at word", kSystem, "@daily root run-parts /etc/cron.daily", "@daily", "root",
         "run-parts /etc/cron.daily", true},
        {"disabled", kSystem, "  # QUORVANE-DISABLED  0 1 * * * root backup", "0 1 * * *", "root",
         "backup", false},
        {"assignment after the user", kSystem, "0 1 * * * root FOO=bar cmd", "0 1 * * *", "root",
         "FOO=bar cmd", true},
        {"per-user", kAlice, "0 1 * * * cmd arg", "0 1 * * *", "alice", "cmd arg", true},
        {"per-user at word", kAlice, "@reboot  start-it now", "@reboot", "alice", "start-it now",
         true},
        {"line ending in CR LF", kSystem, "0 1 * * * root cmd\r\n", "0 1 * * *", "root", "cmd",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = parse(c.crontab, c.line);
        // Guards entries[0] below. A failure returns from the whole test, so the rows after the
        // failing one are not run.
        ASSERT_EQ(entries.size(), 1U);
        const auto& task = entries[0].task;
        EXPECT_EQ(task.schedule, c.schedule);
        EXPECT_EQ(task.user, c.user);
        EXPECT_EQ(task.command, c.command);
        EXPECT_EQ(task.enabled, c.enabled);
        // For a cron entry, active has no state of its own to report and follows enabled.
        EXPECT_EQ(task.active, c.enabled);
        EXPECT_EQ(task.source, c.crontab.path);
        EXPECT_FALSE(task.managed);
        EXPECT_EQ(entries[0].user_column, c.crontab.user_column);
    }
}

// parse() adds a second check to each row: a line that is no entry must also not be reported as
// left out. In "too few fields" the sixth field is taken as the user, which leaves no command;
// "@reboot root" fails in the same way, since the at word stands for all five schedule fields.
TEST(ParseCrontab, SkipsWhatIsNoEntry) {
    const struct {
        const char* name;
        // The last row binds this reference to a temporary Crontab. Brace initialisation of the
        // aggregate extends its life to that of cases; filling the rows through a constructor or a
        // function would leave the reference dangling.
        const Crontab& crontab;
        std::string line;
    } cases[] = {
        {"blank", kSystem, "   "},
        {"comment", kSystem, "# 0 1 * * * root cmd"},
        {"assignment", kSystem, "MAILTO=root"},
        {"disabled assignment", kSystem, "# QUORVANE-DISABLED PATH=/usr/bin"},
        {"disabled marker alone", kSystem, "# QUORVANE-DISABLED "},
        {"too few fields", kSystem, "0 1 * * * root"},
        {"at word without command", kSystem, "@reboot root"},
        {"at word alone", kAlice, "@reboot"},
        {"per-user file without a user",
         Crontab{.path = "/var/spool/cron/x", .user_column = false, .file_user = std::nullopt},
         "0 1 * * * cmd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(parse(c.crontab, c.line).empty());
    }
}

// Each single space separates, so "0  1 * * * root cmd" splits into "0", "", "1", "*", "*", "*"
// and the rest. The first five pieces make the schedule, the sixth is the user and "root cmd"
// remains.
TEST(ParseCrontab, TwoSpacesGiveAnEmptyPieceAndShiftTheColumns) {
    // The pieces shift by one: "*" becomes the user and the real user part of the command.
    const auto system = parse(kSystem, "0  1 * * * root cmd");
    ASSERT_EQ(system.size(), 1U);
    EXPECT_EQ(system[0].task.user, "*");
    EXPECT_EQ(system[0].task.command, "root cmd");
    // Per-user: the schedule keeps the empty piece, the command shifts.
    const auto per_user = parse(kAlice, "0  1 * * * cmd");
    ASSERT_EQ(per_user.size(), 1U);
    // Joining the pieces "0", "", "1", "*", "*" with single spaces gives the double space back, so
    // the schedule reads as it does in the file.
    EXPECT_EQ(per_user[0].task.schedule, "0  1 * *");
    EXPECT_EQ(per_user[0].task.command, "* cmd");
}

// The first word after the marker becomes the id behind "cron:" and the rest becomes the name. A
// disabled entry still takes the marker above it, but the blank line after "lost name" uses that
// marker up, and the entry below falls back to a digest id and a name made from its command.
TEST(ParseCrontab, NameMarkersNameOnlyTheLineBelow) {
    const Crontab managed{
        .path = "/etc/cron.d/quorvane-agent", .user_column = true, .file_user = std::nullopt};
    const auto entries = parse(managed,
                               "# Managed by QUORVANE Linux Agent\n"
                               "# QUORVANE-NAME 0123abcd nightly backup\n"
                               "# QUORVANE-DISABLED 0 1 * * * root backup\n"
                               "# QUORVANE-NAME ffff lost name\n"
                               "\n"
                               "5 1 * * * root after-blank\n"
                               "# QUORVANE-NAME bare\n"
                               "6 1 * * * root bare-marker\n");
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].task.id, "cron:0123abcd");
    EXPECT_EQ(entries[0].task.name, "nightly backup");
    EXPECT_TRUE(entries[0].task.managed);
    EXPECT_FALSE(entries[0].task.enabled);
    // Lines count from zero and include comments and markers: the heading is 0, the name marker 1
    // and the disabled entry 2.
    EXPECT_EQ(entries[0].line_index, 2U);
    EXPECT_TRUE(entries[1].task.id.starts_with("cron-sha256:"));
    EXPECT_FALSE(entries[1].task.managed);
    EXPECT_EQ(entries[1].task.name, "after-blank");
    EXPECT_EQ(entries[2].task.id, "cron:bare");
    // A marker with an id and no name uses the id as the name too.
    EXPECT_EQ(entries[2].task.name, "bare");

    // The same marker anywhere else names the entry but does not make it the agent's.
    const auto foreign = parse(kSystem, "# QUORVANE-NAME 0123abcd nightly\n0 1 * * * root x\n");
    ASSERT_EQ(foreign.size(), 1U);
    EXPECT_EQ(foreign[0].task.id, "cron:0123abcd");
    EXPECT_FALSE(foreign[0].task.managed);
}

// The disabling prefix must stay out of the digest, so that a task keeps its id when it is
// switched off or on. The position goes in: one more blank line above an otherwise equal entry
// gives another id.
TEST(ParseCrontab, DigestIdKeepsAcrossDisablingAndChangesWithTheLine) {
    // The digest is written out instead of being compared between two parses, so a change in what
    // is hashed fails here even if the enabled and disabled forms still agree.
    const std::string kExpected =
        "cron-sha256:0eca89f39cbf0efbf227866e050c7876e70342793d931c458ae4adcb303c8bd2";
    const auto enabled = parse(kSystem, "\n\n# c\n0 1 * * * root cmd\n");
    const auto disabled = parse(kSystem, "\n\n# c\n# QUORVANE-DISABLED 0 1 * * * root cmd\n");
    const auto moved = parse(kSystem, "\n\n\n# c\n0 1 * * * root cmd\n");
    ASSERT_EQ(enabled.size(), 1U);
    ASSERT_EQ(disabled.size(), 1U);
    ASSERT_EQ(moved.size(), 1U);
    EXPECT_EQ(enabled[0].task.id, kExpected);
    EXPECT_EQ(disabled[0].task.id, kExpected);
    EXPECT_NE(moved[0].task.id, kExpected);
}

TEST(ParseCrontab, DerivedNameIsTheFirstEightyCharacters) {
    // "é" is two bytes: the cut counts characters, never splitting one.
    const std::string command = std::string(79, 'a') + "éé tail";
    // The 79 letters and the first "é" make 80 characters in 81 bytes. Cutting at 80 bytes would
    // leave half of that "é", and the second one with " tail" lies beyond the limit.
    const auto entries = parse(kSystem, "0 1 * * * root " + command);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].task.name, std::string(79, 'a') + "é");
}

// GoogleTest constructs the fixture anew for each TEST_F, so every test starts with a root of its
// own and sees no files from another.
class CronScanTest : public ::testing::Test {
protected:
    Result<CronScan> scan() { return scan_cron_entries(*root.system); }
    ScheduleRoot root;
};

// The expected order is /etc/crontab, the files of cron.d by name, those directly in
// /var/spool/cron, then those in its crontabs directory. "zz" is written before "aa" so that
// creation order cannot pass for sorting, and bob comes before alice because the directory counts
// before the user name.
TEST_F(CronScanTest, TakesTheSourcesInOrder) {
    root.write("/etc/crontab",
               "SHELL=/bin/sh\n17 * * * * root cd / && run-parts --report /etc/cron.hourly\n");
    root.write("/etc/cron.d/zz", "0 3 * * * root zz\n");
    root.write("/etc/cron.d/aa", "0 2 * * * root aa\n");
    root.write("/etc/cron.d/.placeholder", "0 2 * * * root hidden\n");
    std::filesystem::create_directories(root.at("/etc/cron.d/subdir"));
    root.write("/var/spool/cron/crontabs/alice", "0 4 * * * alice-job\n", 0600);
    root.write("/var/spool/cron/bob", "0 5 * * * bob-job\n", 0600);
    auto found = scan();
    ASSERT_TRUE(found) << found.error().message();
    // The dot file, the subdirectory and the crontabs directory inside /var/spool/cron are passed
    // over without counting as something left out.
    EXPECT_FALSE(found->truncated);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& entry : found->entries) {
        seen.emplace_back(entry.path, *entry.task.user);
    }
    const std::vector<std::pair<std::string, std::string>> want{
        {"/etc/crontab", "root"},
        {"/etc/cron.d/aa", "root"},
        {"/etc/cron.d/zz", "root"},
        {"/var/spool/cron/bob", "bob"},
        {"/var/spool/cron/crontabs/alice", "alice"},
    };
    EXPECT_EQ(seen, want);
}

// Absent crontabs and directories are a normal state and not an error: the scan succeeds with
// nothing in it.
TEST_F(CronScanTest, NoSourcesAtAllIsAnEmptyList) {
    auto found = scan();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->entries.empty());
}

// Crontabs as old systems and users leave them: a Latin-1 comment is skipped, a Latin-1 entry
// and a file over the bound are left out and said to be missing, and every other entry of the
// same files and of the others is listed.
TEST_F(CronScanTest, LeavesOutWhatIsNotUtf8OrTooLarge) {
    // The literal is split after \xe9 because a hex escape takes in every hex digit that follows,
    // and the next letter, "e", is one.
    root.write("/var/spool/cron/crontabs/bob",
               "# Cr\xe8me br\xfbl\xe9"
               "e\n0 2 * * * bob-job\n",
               0600);
    root.write("/var/spool/cron/crontabs/alice",
               "0 1 * * * alice-job\n5 1 * * * echo caf\xe9\nMAILTO=caf\xe9\n", 0600);
    // The first line comes on top of kMaxCrontabBytes of padding, so the file exceeds the bound by
    // the length of that line. It is dropped whole: "big" is not listed even though its entry
    // stands at the very start.
    root.write("/etc/cron.d/big", "0 3 * * * root big\n" + std::string(kMaxCrontabBytes, '#'));
    root.write("/etc/cron.d/jobs", "0 4 * * * root job\n");
    auto found = scan();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(found->truncated);
    std::vector<std::string> commands;
    for (const auto& entry : found->entries) commands.push_back(*entry.task.command);
    EXPECT_EQ(commands, (std::vector<std::string>{"job", "alice-job", "bob-job"}));
    // The entries beside them keep the ids of their lines.
    EXPECT_EQ(found->entries[1].line_index, 0U);
    EXPECT_EQ(found->entries[2].line_index, 1U);

    // A Latin-1 comment alone leaves nothing out.
    ScheduleRoot comment;
    comment.write("/var/spool/cron/crontabs/bob", "# caf\xe9\n0 2 * * * bob-job\n", 0600);
    auto only = scan_cron_entries(*comment.system);
    ASSERT_TRUE(only) << only.error().message();
    EXPECT_FALSE(only->truncated);
    EXPECT_EQ(only->entries.size(), 1U);
}

// Only a line that would have produced an entry counts as left out; bad bytes in comments,
// assignments and shapeless lines are ignored. A bad name marker takes the entry below it along,
// so "named" does not turn up under a digest id, while the entry after that is read as usual.
TEST(ParseCrontab, LinesThatAreNotUtf8) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> commands;  // of the entries taken
        bool left_out;
    } cases[] = {
        {"a comment", "# caf\xe9\n0 1 * * * root a\n", {"a"}, false},
        {"an assignment", "NAME=caf\xe9\n0 1 * * * root a\n", {"a"}, false},
        {"a line of no form", "\xff\xfe\n0 1 * * * root a\n", {"a"}, false},
        {"an entry", "0 1 * * * root caf\xe9\n0 2 * * * root a\n", {"a"}, true},
        {"a user", "0 1 * * * r\xf6ot a\n", {}, true},
        {"a disabled entry",
         "# QUORVANE-DISABLED 0 1 * * * root caf\xe9\n0 2 * * * root a\n",
         {"a"},
         true},
        {"a name marker",
         "# QUORVANE-NAME abc Caf\xe9\n0 1 * * * root named\n0 2 * * * root a\n",
         {"a"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CronEntry> entries;
        // Called without parse(), whose check for a false result would fail the rows that leave
        // something out.
        EXPECT_EQ(parse_crontab(kSystem, c.text, entries), c.left_out);
        std::vector<std::string> commands;
        for (const auto& entry : entries) commands.push_back(*entry.task.command);
        EXPECT_EQ(commands, c.commands);
    }
}

// Cron ends a command at an unescaped "%" and reads "\%" as "%".
TEST(CronCommand, ReadsAndWritesPercentSignsAsCronDoes) {
    // Only a backslash that escapes a "%" is removed; the others pass through. In the last row,
    // a\\\%b, the first two backslashes pair up and stay while the third escapes the sign, giving
    // a\\%b.
    const struct {
        std::string line;                 // the command's text on its line
        std::optional<std::string> runs;  // what cron runs; nothing: it splits at a "%"
    } read_cases[] = {
        {"date +\\%F", "date +%F"},
        {"printf '\\%s\\n' 50\\%", "printf '%s\\n' 50%"},
        {"a\\b \\\\ c\\", "a\\b \\\\ c\\"},
        {"date +%F", std::nullopt},
        {"mail root%body", std::nullopt},
        {"a\\\\%b", std::nullopt},  // an escaped backslash, then an unescaped "%"
        {"a\\\\\\%b", "a\\\\%b"},
    };
    for (const auto& c : read_cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(cron_command(c.line), c.runs);
    }
    // A backslash already standing before a "%" has no written form. Left alone, 50\% would be
    // read as 50%, and with one more backslash 50\\% would be read as an escaped backslash and a
    // bare "%" that splits the line.
    const struct {
        std::string command;
        std::optional<std::string> line;  // nothing: cron cannot run it as given
    } write_cases[] = {
        {"tar czf /backup/$(date +%F).tgz /etc", "tar czf /backup/$(date +\\%F).tgz /etc"},
        {"printf '%s\\n' 50%", "printf '\\%s\\n' 50\\%"},
        {"no signs \\ at all", "no signs \\ at all"},
        {"echo 50\\%", std::nullopt},
    };
    for (const auto& c : write_cases) {
        SCOPED_TRACE(c.command);
        const auto line = cron_line_command(c.command);
        EXPECT_EQ(line, c.line);
        // What was written must read back as the same command. Rows without a line have nothing to
        // read back.
        if (line) {
            EXPECT_EQ(cron_command(*line), c.command);
        }
    }
}

TEST(ParseCrontab, ShowsTheCommandCronRuns) {
    const auto escaped = parse(kSystem, "0 1 * * * root date +\\%F > /tmp/d\n");
    ASSERT_EQ(escaped.size(), 1U);
    EXPECT_EQ(escaped[0].task.command, "date +%F > /tmp/d");
    // The derived name is taken from the command after unescaping, so it shows no backslash.
    EXPECT_EQ(escaped[0].task.name, "date +%F > /tmp/d");
    EXPECT_FALSE(escaped[0].splits_input);
    // Written by hand with a bare "%": shown as the line has it, and marked.
    const auto bare = parse(kSystem, "0 1 * * * root mail -s hi root%body%\n");
    ASSERT_EQ(bare.size(), 1U);
    EXPECT_EQ(bare[0].task.command, "mail -s hi root%body%");
    // The entry is marked but still listed, and parse() has checked that it does not count as left
    // out.
    EXPECT_TRUE(bare[0].splits_input);
}

TEST_F(CronScanTest, ReadsACrontabOfExactlyTwoMebibytes) {
    std::string text = "0 1 * * * root big\n";
    // The size is taken before the padding is appended, so the text ends at exactly
    // kMaxCrontabBytes, which is still accepted. The padding follows a newline and is therefore a
    // comment line, not part of the command.
    text += std::string(kMaxCrontabBytes - text.size(), '#');
    root.write("/etc/crontab", text);
    auto found = scan();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->entries.size(), 1U);
}

TEST_F(CronScanTest, PerUserFileWithoutUtf8NameIsLeftOut) {
    // The file name would be the user, and these bytes are not valid UTF-8, so there is no user to
    // show. Carol's file beside it must still be read.
    root.write("/var/spool/cron/crontabs/\xff\xfe", "0 1 * * * cmd\n", 0600);
    root.write("/var/spool/cron/crontabs/carol", "0 1 * * * cmd\n", 0600);
    auto found = scan();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(found->truncated);
    ASSERT_EQ(found->entries.size(), 1U);
    EXPECT_EQ(found->entries[0].task.user, "carol");
}

// Makes one valid system entry per line, with the tag and a counter keeping the commands distinct.
// A count of zero gives empty text.
std::string entries_text(std::size_t count, std::string_view tag) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "0 1 * * * root " + std::string(tag) + "-" + std::to_string(i) + "\n";
    }
    return text;
}

// Reaching the cap is not enough to set truncated; something must remain beyond it. 2,000 and 48
// entries fill it exactly and leave nothing over, while 2,048 and one more in a second file do not
// fit. Every row expects kMaxCronEntries entries, so the numbers in the rows have to change along
// with that constant.
TEST_F(CronScanTest, StopsAtTheCapAndSaysSo) {
    const struct {
        const char* name;
        std::size_t first, second;
        bool truncated;
    } cases[] = {
        {"2,049 in one file", 2'049, 0, true},
        {"2,048 in the last file", 2'000, 48, false},
        {"2,048 with a file left unread", 2'048, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleRoot fresh;
        fresh.write("/etc/cron.d/a", entries_text(c.first, "a"));
        if (c.second != 0) fresh.write("/etc/cron.d/b", entries_text(c.second, "b"));
        auto found = scan_cron_entries(*fresh.system);
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_EQ(found->entries.size(), kMaxCronEntries);
        EXPECT_EQ(found->truncated, c.truncated);
    }
}

TEST_F(CronScanTest, ListingWithoutTimersIsTheCronEntriesSortedByName) {
    // Answers exactly this argument list with empty output, which stands for a system without
    // timer units.
    root.runner->systemctl.on(command::Tool::Systemctl,
                              {"list-unit-files", "--type=timer", "--no-legend", "--no-pager"},
                              std::string{});
    root.write("/etc/cron.d/jobs", "0 1 * * * root zeta\n0 2 * * * root alpha\n");
    auto listing = list_tasks(*root.system);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->tasks.size(), 2U);
    EXPECT_EQ(listing->tasks[0].name, "alpha");
    EXPECT_EQ(listing->tasks[1].name, "zeta");
    // Only the unit-file list ran.
    EXPECT_EQ(root.runner->systemctl_calls().size(), 1U);
}

// Both markers carry the id "same", so the two entries would share "cron:same". The first one
// read, named "one", is kept; the second is dropped and truncated reports it. The result is sorted
// by name, so "c" comes first.
TEST_F(CronScanTest, ListingLeavesOutTheSecondTaskWithAnId) {
    root.runner->systemctl.on(command::Tool::Systemctl,
                              {"list-unit-files", "--type=timer", "--no-legend", "--no-pager"},
                              std::string{});
    root.write("/etc/cron.d/quorvane-agent",
               "# QUORVANE-NAME same one\n0 1 * * * root a\n# QUORVANE-NAME same two\n"
               "0 2 * * * root b\n");
    root.write("/etc/cron.d/other", "0 3 * * * root c\n");
    auto listing = list_tasks(*root.system);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_TRUE(listing->truncated);
    ASSERT_EQ(listing->tasks.size(), 2U);
    EXPECT_EQ(listing->tasks[0].name, "c");
    EXPECT_EQ(listing->tasks[1].name, "one");
}

// A link made in the place of a crontab, whatever it points to.
std::function<void(const ScheduleRoot&)> link_at(std::string_view fixed, std::string_view target) {
    // The views are captured, not the text behind them, so the arguments must outlive the returned
    // function. The callers pass string literals, which do.
    return [fixed, target](const ScheduleRoot& r) {
        // Written whatever the target is. /etc/other is no cron source itself, so "stray" could
        // reach the results only through a followed link.
        r.write("/etc/other", "0 1 * * * root stray\n");
        // create_symlink does not make missing directories, so the parent has to exist first.
        std::filesystem::create_directories(r.at(fixed).parent_path());
        // The target is mapped into the test root as well; the bare path would point at the host's
        // own files.
        std::filesystem::create_symlink(r.at(target), r.at(fixed));
    };
}

// Entries cron would not run, or the listing cannot show, are left out and said to be missing;
// every other entry is listed. A crontab that is a link is never followed.
TEST_F(CronScanTest, LeavesOutWhatTheListingCannotShow) {
    // Each row adds one thing to be left out, and the loop then expects the same two commands with
    // truncated set. A link is reported even when it leads to nothing or to a directory.
    const struct {
        const char* name;
        std::function<void(const ScheduleRoot&)> make;
    } cases[] = {
        {"a link in cron.d to a crontab", link_at("/etc/cron.d/link", "/etc/other")},
        {"a link in cron.d to nothing", link_at("/etc/cron.d/link", "/etc/missing")},
        {"a link in cron.d to a directory", link_at("/etc/cron.d/link", "/etc")},
        {"a per-user crontab that is a link",
         link_at("/var/spool/cron/crontabs/alice", "/etc/other")},
        {"/etc/crontab as a link", link_at("/etc/crontab", "/etc/other")},
        {"a spool file named after no account",
         [](const ScheduleRoot& r) {
             r.write("/var/spool/cron/root.bak", "0 1 * * * stray\n", 0600);
         }},
        {"a crontabs file named after no account",
         [](const ScheduleRoot& r) {
             r.write("/var/spool/cron/crontabs/nobody-here", "0 1 * * * stray\n", 0600);
         }},
        {"a user with a slash",
         [](const ScheduleRoot& r) { r.write("/etc/cron.d/odd", "0 1 * * * a/b stray\n"); }},
        {"a command of 8,193 characters",
         [](const ScheduleRoot& r) {
             r.write("/etc/cron.d/odd", "0 1 * * * root " + std::string(8'193, 'x') + "\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleRoot fresh;
        fresh.write("/etc/cron.d/jobs", "0 1 * * * root job\n");
        // A dot and capitals in a file name are no reason to leave it out: First.Last is listed,
        // whereas root.bak above is dropped because no account has that name.
        fresh.write("/var/spool/cron/crontabs/First.Last", "0 2 * * * own-job\n", 0600);
        c.make(fresh);
        auto found = scan_cron_entries(*fresh.system);
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_TRUE(found->truncated);
        std::vector<std::string> commands;
        for (const auto& entry : found->entries) commands.push_back(*entry.task.command);
        EXPECT_EQ(commands, (std::vector<std::string>{"job", "own-job"}));
        EXPECT_EQ(found->entries.back().task.user, "First.Last");
    }
}

}  // namespace
}  // namespace quorvane::schedules
