/*
 * Follows systemd timers from the text systemctl prints to the finished task listing. The first
 * tests take the parsing steps alone: timer names, property blocks and the ids of managed timers.
 * The later ones give a temporary root scripted systemctl answers and definition files, then check
 * the tasks, what is left out and which errors end the listing. Answers are found by their
 * arguments, so each test registers them before it lists.
 */
#include "core/schedules/timers.hpp"

#include "core/schedules/definition.hpp"
#include "core/schedules/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "schedule_support.hpp"

namespace quorvane::schedules {
namespace {

using test_support::read_fixture;
using test_support::ScheduleRoot;

// Both ids have the managed form and occur in the show fixture. Tests store a definition for the
// first only, so the second shows what is derived without one.
constexpr const char* kManagedId = "quorvane-schedule-0f1e2d3c4b5a69788796a5b4c3d2e1f0.timer";
constexpr const char* kBareId = "quorvane-schedule-aaaabbbbccccddddeeeeffff00001111.timer";
constexpr const char* kDefinition =
    R"({"name":"Nightly backup","description":null,"schedule":"*-*-* 02:30:00",)"
    R"("command":"/usr/local/bin/backup --quiet","user":"backup"})";

// The arguments of the first query a listing makes; tests that script their own answer register it
// under exactly these.
const std::vector<std::string> kUnitFileArgs{"list-unit-files", "--type=timer", "--no-legend",
                                             "--no-pager"};

TEST(TimerNames, KeepsListedNamesSortedOnce) {
    const auto found = parse_timer_names(read_fixture("schedules/list-unit-files.txt"));
    // The three templates are left out.
    EXPECT_EQ(found.names.size(), 9U);
    EXPECT_FALSE(found.truncated);
    // Sorting is by byte over the full name, so apt-daily-upgrade.timer comes before
    // apt-daily.timer: '-' is 0x2D and '.' is 0x2E.
    EXPECT_EQ(found.names.front(), "apt-daily-upgrade.timer");
    EXPECT_EQ(found.names.back(), "systemd-tmpfiles-clean.timer");
    // Leading blanks are skipped, only the first column counts, a line may have no second column,
    // and a repeated name is kept once.
    const auto repeated = parse_timer_names("  b.timer x\nb.timer\na.timer\n");
    EXPECT_EQ(repeated.names, (std::vector<std::string>{"a.timer", "b.timer"}));
}

TEST(TimerNames, NameRule) {
    const struct {
        std::string name;
        bool listed;
    } cases[] = {
        {"backup.timer", true},
        {"pg_dump@main.timer", true},
        {"a-b:c\\x2d_d.timer", true},
        {"pg_dump@.timer", false},
        {".hidden.timer", false},
        {"backup.service", false},
        {"back up.timer", false},
        {"bäckup.timer", false},
        {std::string(250, 'a') + ".timer", true},
        {std::string(251, 'a') + ".timer", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_listed_timer_name(c.name), c.listed);
    }
}

TEST(TimerNames, StopsAtFiveHundredTwelveAndSaysSo) {
    std::string lines;
    // Numbers from 1000 to 1512 all have four digits, so sorting as text keeps their order; the
    // 513th name, t1512, is the one left out.
    for (int i = 0; i < 513; ++i) lines += "t" + std::to_string(1000 + i) + ".timer enabled\n";
    const auto found = parse_timer_names(lines);
    EXPECT_EQ(found.names.size(), kMaxTimerNames);
    EXPECT_TRUE(found.truncated);
    EXPECT_EQ(found.names.back(), "t1511.timer");
}

TEST(PropertyBlocks, ReadsBlocksAndRefusesALineWithoutEquals) {
    // A value may contain '=', a repeated key keeps its last value, extra blank lines make no
    // empty block, and the last block needs no newline at its end.
    auto blocks =
        parse_property_blocks("Id=a.timer\nDescription=x=y\nDescription=later\n\n\nId=b.timer");
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 2U);
    EXPECT_EQ((*blocks)[0].at("Description"), "later");
    EXPECT_EQ((*blocks)[1].at("Id"), "b.timer");
    // One bad line refuses the whole text, including the valid block line before it.
    auto broken = parse_property_blocks("Id=a.timer\nno equals here\n");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ScheduleErrorKind::InvalidData);
}

TEST(ManagedTimerId, ExactForm) {
    // A valid id gives back just its 32 hex digits, the part that also names the definition file.
    // Capital digits are accepted too.
    EXPECT_EQ(*check_managed_timer_id(kManagedId), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    EXPECT_TRUE(check_managed_timer_id("quorvane-schedule-0F1E2D3C4B5A69788796A5B4C3D2E1F0.timer"));
    // In turn: 31 digits, a last digit that is not hex, text after the suffix, and a timer without
    // the prefix.
    for (const std::string bad :
         {"quorvane-schedule-0f1e2d3c4b5a69788796a5b4c3d2e1f.timer",
          "quorvane-schedule-0f1e2d3c4b5a69788796a5b4c3d2e1fg.timer",
          "quorvane-schedule-0f1e2d3c4b5a69788796a5b4c3d2e1f0.timers", "backup.timer"}) {
        SCOPED_TRACE(bad);
        auto checked = check_managed_timer_id(bad);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind(), ScheduleErrorKind::Forbidden);
    }
}

class TimerListingTest : public ::testing::Test {
protected:
    std::map<std::string, payloads::ScheduledTaskPayload> listed() {
        auto timers = list_systemd_timers(*root.system);
        // EXPECT and not ASSERT, because gtest's ASSERT returns without a value and cannot be used
        // in a function that returns a map.
        EXPECT_TRUE(timers) << timers.error().message();
        std::map<std::string, payloads::ScheduledTaskPayload> by_id;
        if (timers) {
            // The key is copied before the task is moved, since std::pair builds its first member
            // first. A second task with the same id would be dropped, so the size checks notice
            // duplicates.
            for (auto& task : timers->timers) by_id.emplace(task.id, std::move(task));
        }
        return by_id;
    }
    ScheduleRoot root;
};

TEST_F(TimerListingTest, CapturedTimersBecomeTasks) {
    root.runner->answer_listings();
    // Only the first managed timer gets a definition, and it must be in place before listed()
    // reads the root.
    root.write(definition_path("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), kDefinition, 0600);
    auto tasks = listed();
    ASSERT_EQ(tasks.size(), 9U);

    const auto& apt = tasks.at("apt-daily.timer");
    EXPECT_EQ(apt.name, "apt-daily");
    EXPECT_EQ(apt.description, "Daily apt download activities");
    EXPECT_EQ(apt.schedule,
              "{ OnCalendar=*-*-* 06,18:00:00 ; next_elapse=Wed 2026-12-16 19:47:02 UTC }");
    // Without a definition there is no command line to show, so the command is the unit the timer
    // starts and the user stays unset.
    EXPECT_EQ(apt.command, "apt-daily.service");
    EXPECT_EQ(apt.user, std::nullopt);
    EXPECT_TRUE(apt.active);
    EXPECT_TRUE(apt.enabled);
    EXPECT_EQ(apt.next_run, "Wed 2026-12-16 19:47:02 UTC");
    EXPECT_EQ(apt.last_run, "Wed 2026-12-16 06:41:17 UTC");
    EXPECT_EQ(apt.source, "/lib/systemd/system/apt-daily.timer");
    EXPECT_FALSE(apt.managed);

    // Static, monotonic only; the later TimersMonotonic line replaces the first.
    const auto& clean = tasks.at("systemd-tmpfiles-clean.timer");
    EXPECT_EQ(clean.schedule, "{ OnUnitActiveUSec=1d ; next_elapse=1d 15min }");
    EXPECT_FALSE(clean.enabled);
    EXPECT_TRUE(clean.active);
    EXPECT_EQ(clean.next_run, std::nullopt);
    EXPECT_EQ(clean.last_run, std::nullopt);

    // The agent's timer with its definition: the stored values; without a stored description,
    // the unit's own.
    const auto& managed = tasks.at(kManagedId);
    EXPECT_TRUE(managed.managed);
    EXPECT_EQ(managed.name, "Nightly backup");
    // The lower-case text is the unit's description, which tells it apart from the stored name
    // "Nightly backup".
    EXPECT_EQ(managed.description, "nightly backup");
    EXPECT_EQ(managed.schedule, "*-*-* 02:30:00");
    EXPECT_EQ(managed.command, "/usr/local/bin/backup --quiet");
    EXPECT_EQ(managed.user, "backup");

    // Without its definition it stays the agent's, with the derived values.
    const auto& bare = tasks.at(kBareId);
    EXPECT_TRUE(bare.managed);
    EXPECT_EQ(bare.name, "quorvane-schedule-aaaabbbbccccddddeeeeffff00001111");
    EXPECT_EQ(bare.description, "rotate reports");
    EXPECT_EQ(bare.command, "quorvane-schedule-aaaabbbbccccddddeeeeffff00001111.service");
    EXPECT_EQ(bare.user, std::nullopt);
    EXPECT_FALSE(bare.active);
    EXPECT_FALSE(bare.enabled);
    EXPECT_EQ(bare.next_run, std::nullopt);
}

TEST_F(TimerListingTest, DefinitionFormsAndDamage) {
    // A damaged definition never ends the listing: the timer stays managed and falls back to the
    // name derived from its id. The array form holds name, description, schedule, command and user
    // in that order.
    const struct {
        const char* name;
        std::string content;
        bool link = false;
        std::optional<std::string> want_name;
    } cases[] = {
        {"object in another order with more members",
         R"( {"user":"backup","x":[1],"command":"c","schedule":"daily","name":"N"} )", false, "N"},
        {"array", R"(["A","about","daily","c","backup"])", false, "A"},
        {"missing user", R"({"name":"N","schedule":"daily","command":"c"})", false, std::nullopt},
        {"trailing text", R"({"name":"N","schedule":"daily","command":"c","user":"u"} x)", false,
         std::nullopt},
        {"a link to a good one", kDefinition, true, std::nullopt},
        {"over 64 KiB", std::string(kMaxDefinitionBytes + 1, ' '), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so a definition written by one cannot serve the next.
        ScheduleRoot fresh;
        fresh.runner->answer_listings();
        const auto path = definition_path("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
        if (c.link) {
            // The link leads to a definition that is valid in itself, so being a link is the only
            // reason to ignore it. Nothing is written at the definition's path here, so its
            // directory has to be made by hand.
            fresh.write("/elsewhere.json", c.content, 0600);
            std::filesystem::create_directories(fresh.at(path).parent_path());
            std::filesystem::create_symlink(fresh.at("/elsewhere.json"), fresh.at(path));
        } else {
            fresh.write(path, c.content, 0600);
        }
        auto timers = list_systemd_timers(*fresh.system);
        ASSERT_TRUE(timers) << timers.error().message();
        const auto task = std::ranges::find(timers->timers, std::string(kManagedId),
                                            &payloads::ScheduledTaskPayload::id);
        ASSERT_NE(task, timers->timers.end());
        EXPECT_TRUE(task->managed);
        EXPECT_EQ(task->name,
                  c.want_name.value_or("quorvane-schedule-0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
    }
}

TEST_F(TimerListingTest, BlocksTheRuleDropsOrRefuses) {
    // A block with a template id or no id is dropped silently, but a task that breaks the rule
    // sets truncated. An absent FragmentPath reads as "unknown", whereas an empty one breaks the
    // rule.
    const struct {
        const char* name;
        std::string show;
        std::optional<ScheduleErrorKind> error;
        std::size_t tasks;
        bool truncated = false;
    } cases[] = {
        {"template id dropped", "Id=a@.timer\nFragmentPath=/x\n", std::nullopt, 0},
        {"no id dropped", "Description=x\n", std::nullopt, 0},
        {"empty fragment path breaks the task rule: left out", "Id=a.timer\nFragmentPath=\n",
         std::nullopt, 0, true},
        {"missing fragment path is unknown", "Id=a.timer\n", std::nullopt, 1},
        {"line without equals", "Id=a.timer\nFragmentPath\n", ScheduleErrorKind::InvalidData, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleRoot fresh;
        // One timer is listed, so the show query asks for a.timer alone, and the answer to it is
        // the text of the case.
        fresh.runner->systemctl.on(command::Tool::Systemctl, kUnitFileArgs,
                                   std::string("a.timer enabled enabled\n"));
        fresh.runner->systemctl.on(command::Tool::Systemctl, test_support::show_args({"a.timer"}),
                                   c.show);
        auto timers = list_systemd_timers(*fresh.system);
        if (c.error) {
            ASSERT_FALSE(timers);
            EXPECT_EQ(timers.error().kind(), *c.error);
            continue;
        }
        ASSERT_TRUE(timers) << timers.error().message();
        ASSERT_EQ(timers->timers.size(), c.tasks);
        EXPECT_EQ(timers->truncated, c.truncated);
        if (c.tasks == 1) {
            EXPECT_EQ(timers->timers[0].source, "unknown");
            EXPECT_EQ(timers->timers[0].schedule, "unknown");
        }
    }
}

TEST_F(TimerListingTest, QueryFailuresEndTheListing) {
    // A command that ran and failed or timed out is CommandFailed, one that could not start is Io,
    // and output with the byte 0xff, which UTF-8 never contains, is InvalidData.
    const struct {
        const char* name;
        command::Result<command::Output> answer;
        ScheduleErrorKind want;
    } cases[] = {
        {"exit status",
         command::CommandError{command::CommandErrorKind::Failed,
                               Cause::text(std::string(10'000, 'e'))},
         ScheduleErrorKind::CommandFailed},
        {"time limit", command::CommandError{command::CommandErrorKind::TimedOut},
         ScheduleErrorKind::CommandFailed},
        {"not started", command::CommandError{command::CommandErrorKind::Spawn, Cause::text("x")},
         ScheduleErrorKind::Io},
        {"not UTF-8", command::Output{.exit_status = 0, .out = "a.timer \xff\n"},
         ScheduleErrorKind::InvalidData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleRoot fresh;
        // The result is unpacked because an output and an error are registered separately. Only
        // the first query needs an answer, as the listing ends there.
        if (c.answer) {
            fresh.runner->systemctl.on(command::Tool::Systemctl, kUnitFileArgs, *c.answer);
        } else {
            fresh.runner->systemctl.on(command::Tool::Systemctl, kUnitFileArgs, c.answer.error());
        }
        auto listing = list_tasks(*fresh.system);
        // No partial listing is returned when the timers cannot be queried.
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), c.want);
    }
}

TEST_F(TimerListingTest, ListingPutsTimersFirstByName) {
    root.runner->answer_listings();
    // The command begins with "aaa", so a listing sorted by name alone, without regard to kind,
    // would not leave this task in last place.
    root.write("/etc/crontab", "0 1 * * * root aaa-first-by-name\n");
    auto listing = list_tasks(*root.system);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->tasks.size(), 10U);
    // Tasks are ordered by name without the ".timer" suffix, so these two stand the other way
    // round than in the sorted unit names.
    EXPECT_EQ(listing->tasks[0].name, "apt-daily");
    EXPECT_EQ(listing->tasks[1].name, "apt-daily-upgrade");  // a prefix sorts first
    EXPECT_EQ(listing->tasks[8].kind, payloads::ScheduleKind::SystemdTimer);
    EXPECT_EQ(listing->tasks[9].kind, payloads::ScheduleKind::Cron);
    EXPECT_FALSE(listing->truncated);
}

}  // namespace
}  // namespace quorvane::schedules
