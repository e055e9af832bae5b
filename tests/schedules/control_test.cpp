/*
 * Drives control_schedule against a file tree reached through ScheduleRoot and a runner with
 * prepared systemctl answers, then compares the answer or error kind, the file contents and the
 * changing calls with exact expectations. A request goes in as a ScheduleControlPayload; a success
 * brings back a listing in which tests look the task up again, and a refusal is checked together
 * with proof that nothing was touched. Entries are named by id, and ids not written in a crontab
 * are looked up by a scan before the request is made. Tests of races set a hook that changes a
 * crontab between the scan and the edit's read. Prepared answers, files and recorded calls belong
 * to one ScheduleRoot, so table cases that must not see each other's traces build their own.
 */
#include "core/schedules/control.hpp"

#include "core/schedules/cron_scan.hpp"
#include "core/schedules/definition.hpp"
#include "core/schedules/files.hpp"
#include "core/schedules/timers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "schedule_support.hpp"

namespace quorvane::schedules {
namespace {

// Requests name only the members their action uses; the others stay absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using payloads::ScheduleAction;
using payloads::ScheduleControlPayload;
using payloads::ScheduleKind;
using test_support::ScheduleRoot;
using Calls = std::vector<std::vector<std::string>>;

// The prepared listings show this timer as enabled and kBareId as disabled; the update and delete
// tests below depend on that difference. Each Hex constant repeats the 32 digits inside its id,
// because file paths are built from the digits alone, so the two must be changed together.
constexpr const char* kManagedId = "quorvane-schedule-0f1e2d3c4b5a69788796a5b4c3d2e1f0.timer";
constexpr const char* kManagedHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* kBareId = "quorvane-schedule-aaaabbbbccccddddeeeeffff00001111.timer";
constexpr const char* kBareHex = "aaaabbbbccccddddeeeeffff00001111";

// A create request that is valid as it stands and has no id, since a create with an id is refused.
// Tests for refusals change one member of it, so the error can come from that member only.
ScheduleControlPayload cron_create(std::string schedule = "0 1 * * *", bool enabled = true) {
    return {.action = ScheduleAction::Create,
            .kind = ScheduleKind::Cron,
            .name = "Backup",
            .schedule = std::move(schedule),
            .command = "/usr/bin/backup --all",
            .user = "root",
            .enabled = enabled};
}

// For actions that need just an id. The enabled member is false even for Enable: the action
// decides the switch, as the tests that enable an entry through this helper show.
ScheduleControlPayload by_id(ScheduleAction action, std::string id) {
    return {.action = action, .id = std::move(id), .enabled = false};
}

// GoogleTest builds a new fixture object for each test, so files and recorded calls do not pass
// from one test to the next. They do pass between the cases of a loop inside one test.
class ControlTest : public ::testing::Test {
protected:
    // The answers must be in place before the first request, because a successful change returns a
    // listing that includes the timers.
    void SetUp() override { root.runner->answer_listings(); }

    Result<payloads::ScheduleControlledPayload> control(const ScheduleControlPayload& request) {
        return control_schedule(*root.system, request);
    }
    // The one task of the listing with this id.
    const payloads::ScheduledTaskPayload* task(const payloads::ScheduleControlledPayload& answer,
                                               std::string_view id) {
        // The pointer leads into the answer itself, so the answer must outlive it. It is null when
        // no task has the id, and tests check for that before they use it.
        for (const auto& t : answer.listing.tasks) {
            if (t.id == id) return &t;
        }
        return nullptr;
    }
    // A later match replaces an earlier one, so this is meant for a listing with a single managed
    // cron entry. With none it returns an empty string, which callers cannot cut with substr(5).
    std::string only_managed_cron_id(const payloads::ScheduleControlledPayload& answer) {
        std::string id;
        for (const auto& t : answer.listing.tasks) {
            if (t.kind == ScheduleKind::Cron && t.managed) id = t.id;
        }
        return id;
    }
    void expect_error(const ScheduleControlPayload& request, ScheduleErrorKind want) {
        auto answer = control(request);
        // Keeps error() from being asked of a successful answer. A failed ASSERT leaves this
        // helper but not the test that called it, so the loops over cases carry on.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), want) << answer.error().message();
    }

    ScheduleRoot root;
};

TEST_F(ControlTest, CreateCronStartsTheManagedFile) {
    auto answer = control(cron_create());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->action, ScheduleAction::Create);
    const std::string id = only_managed_cron_id(*answer);
    // The id is "cron:", 5 characters, followed by 32 digits. The same digits stand after the
    // marker in the file, which is how a listed task and its line are tied together.
    ASSERT_EQ(id.size(), 5U + 32U);
    const std::string hex = id.substr(5);
    // A crontab line has no field for a name, so the name lives in a marker comment directly above
    // the entry. The first line is the header of a file that did not exist before.
    EXPECT_EQ(root.read(kManagedCronFile), "# Managed by QUORVANE Linux Agent\n# QUORVANE-NAME " +
                                               hex +
                                               " Backup\n0 1 * * * root /usr/bin/backup --all\n");
    EXPECT_EQ(root.mode(kManagedCronFile), 0644U);
    const auto* listed = task(*answer, id);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->name, "Backup");
    EXPECT_TRUE(listed->enabled);
    // A cron change is made in files alone; the manager gets no changing call.
    EXPECT_TRUE(root.runner->changing_calls().empty());
}

TEST_F(ControlTest, CreateCronDisabledAppendsAndResetsTheMode) {
    // The file starts with its header, a comment of someone else's and mode 0600. The create must
    // keep the text, must not repeat the header, and must bring the mode back to 0644.
    root.write(kManagedCronFile, "# Managed by QUORVANE Linux Agent\n# kept comment\n", 0600);
    auto answer = control(cron_create("@midnight", false));
    ASSERT_TRUE(answer) << answer.error().message();
    const std::string hex = only_managed_cron_id(*answer).substr(5);
    // A disabled entry stays in the file behind a prefix that makes it a comment to cron. The
    // listing reads it back from there, so it is still a task, neither enabled nor active.
    EXPECT_EQ(root.read(kManagedCronFile),
              "# Managed by QUORVANE Linux Agent\n# kept comment\n# QUORVANE-NAME " + hex +
                  " Backup\n# QUORVANE-DISABLED @midnight root /usr/bin/backup --all\n");
    EXPECT_EQ(root.mode(kManagedCronFile), 0644U);
    const auto* listed = task(*answer, "cron:" + hex);
    ASSERT_NE(listed, nullptr);
    EXPECT_FALSE(listed->enabled);
    EXPECT_FALSE(listed->active);
    EXPECT_TRUE(listed->managed);
}

TEST_F(ControlTest, CronScheduleIsWrittenAsCronReadsIt) {
    // Outer blanks are dropped and inner runs become one space: " 0  1 *  jan-mar * " is written
    // as "0 1 * jan-mar *". Month names stay as given and are not turned into numbers.
    auto answer = control(cron_create(" 0  1 *  jan-mar * "));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(
        root.read(kManagedCronFile).ends_with("\n0 1 * jan-mar * root /usr/bin/backup --all\n"));
    EXPECT_TRUE(check_cron_expression("@hourly"));
    EXPECT_FALSE(check_cron_expression("0 1 ? * *"));
}

TEST_F(ControlTest, CreateCronBehindAnUnreadableLinkChainWritesNothing) {
    // 41 links: one more than the kernel follows, so the test of the file fails with ELOOP.
    root.write("/etc/cron.d/real", "# QUORVANE-NAME keep Kept\n0 1 * * * root kept\n");
    std::string previous = "/etc/cron.d/real";
    // The links .link0 to .link39 each point at the one before, and the 41st, made when i is 40,
    // is the managed file itself. Opening that path therefore has to follow all 41.
    for (int i = 0; i < 41; ++i) {
        const std::string name =
            i == 40 ? std::string(kManagedCronFile) : "/etc/cron.d/.link" + std::to_string(i);
        std::filesystem::create_symlink(root.at(previous), root.at(name));
        previous = name;
    }
    // Not being able to tell whether the file exists must not count as its absence. Otherwise the
    // create would start a new file in place of one that holds entries.
    expect_error(cron_create(), ScheduleErrorKind::Io);
    // is_symlink looks at the link itself and does not follow it, so this shows that the path was
    // not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(root.at(kManagedCronFile)));
    EXPECT_EQ(root.read("/etc/cron.d/real"), "# QUORVANE-NAME keep Kept\n0 1 * * * root kept\n");
}

// A create reads the managed file, adds to it and writes it back. If two of these overlapped, the
// later write would drop the earlier entry, so six entries at the end show that none was lost.
TEST_F(ControlTest, SixConcurrentCreatesAllLand) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 6; ++i) {
        // The loop variable is captured by value because it changes while the threads run. The
        // rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, i] {
            auto request = cron_create();
            request.name = "job " + std::to_string(i);
            if (!control_schedule(*root.system, request)) ++failures;
        });
    }
    // The joins come before the count is read and before the locals used by the threads go out of
    // scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    auto scan = scan_cron_entries(*root.system);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->entries.size(), 6U);
}

TEST_F(ControlTest, CreateTimerWritesItsFilesAndEnablesIt) {
    ScheduleControlPayload request{.action = ScheduleAction::Create,
                                   .kind = ScheduleKind::SystemdTimer,
                                   .name = "Report",
                                   .description = "weekly report",
                                   .schedule = "Mon *-*-* 04:00:00",
                                   .command = "/usr/local/bin/report > /tmp/out",
                                   .user = "daemon",
                                   .enabled = true};
    auto answer = control(request);
    ASSERT_TRUE(answer) << answer.error().message();
    // The digits are the new files' names.
    std::string hex;
    // The directory holds a script and a definition under the same digits; the stem of the .json
    // file gives them. The paths and unit names expected below are built from that.
    for (const auto& entry : std::filesystem::directory_iterator(root.at(kDefinitionDirectory))) {
        if (entry.path().extension() == ".json") hex = entry.path().stem().string();
    }
    ASSERT_EQ(hex.size(), 32U);
    const std::string unit = "quorvane-schedule-" + hex;
    const std::string script = std::string(kDefinitionDirectory) + "/" + hex + ".sh";
    // The command goes into a script because the redirection in it needs a shell: systemd does not
    // interpret ">" in ExecStart. The service then runs the script through /bin/sh.
    EXPECT_EQ(root.read(script), "#!/bin/sh\n/usr/local/bin/report > /tmp/out\n");
    EXPECT_EQ(root.mode(script), 0755U);
    EXPECT_EQ(root.mode(kDefinitionDirectory), 0755U);
    // The definition keeps the request's text fields as they were given. It has no member for
    // enabled, since that state is the manager's. Its mode is 0600, while the script is 0755 and
    // the timer unit 0644.
    EXPECT_EQ(root.read(definition_path(hex)),
              R"({"name":"Report","description":"weekly report","schedule":"Mon *-*-* 04:00:00",)"
              R"("command":"/usr/local/bin/report > /tmp/out","user":"daemon"})");
    EXPECT_EQ(root.mode(definition_path(hex)), 0600U);
    EXPECT_EQ(root.read(unit_path(hex, ".service")),
              "[Unit]\nDescription=weekly report\n\n[Service]\nType=oneshot\nUser=daemon\n"
              "ExecStart=/bin/sh " +
                  script + "\n");
    // OnCalendar carries the schedule unchanged, and Persistent makes systemd catch up on a run
    // missed while the timer was inactive. The Install section is what lets "enable" hook the
    // timer into timers.target.
    EXPECT_EQ(root.read(unit_path(hex, ".timer")),
              "[Unit]\nDescription=weekly report\n\n[Timer]\nOnCalendar=Mon *-*-* 04:00:00\n"
              "Persistent=true\nUnit=" +
                  unit + ".service\n\n[Install]\nWantedBy=timers.target\n");
    EXPECT_EQ(root.mode(unit_path(hex, ".timer")), 0644U);
    // The comparison covers order as well as content: the manager has to reload before it is told
    // to start a timer whose files were written a moment ago.
    EXPECT_EQ(root.runner->changing_calls(),
              (Calls{{"daemon-reload"}, {"enable", "--now", unit + ".timer"}}));
}

TEST_F(ControlTest, CreateTimerDisabledOnlyReloads) {
    ScheduleControlPayload request{.action = ScheduleAction::Create,
                                   .kind = ScheduleKind::SystemdTimer,
                                   .name = "Report",
                                   .schedule = "daily",
                                   .command = "true",
                                   .user = "root",
                                   .enabled = false};
    ASSERT_TRUE(control(request));
    // A new unit is not enabled by being written, so nothing has to be switched off. The reload is
    // still needed for the manager to know the unit.
    EXPECT_EQ(root.runner->changing_calls(), (Calls{{"daemon-reload"}}));
}

TEST_F(ControlTest, CreateTimerRefusesWhatWouldNeverRun) {
    // Each case has one bad member and is valid otherwise. A schedule that is no calendar
    // expression and a user without an account are both found before the first write.
    const struct {
        const char* name;
        std::string schedule, user;
    } cases[] = {
        {"a schedule the calendar parser refuses", "every tuesday-ish", "root"},
        {"a user naming no account", "daily", "qsched-nobody-here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleControlPayload request{.action = ScheduleAction::Create,
                                       .kind = ScheduleKind::SystemdTimer,
                                       .name = "Report",
                                       .schedule = c.schedule,
                                       .command = "true",
                                       .user = c.user,
                                       .enabled = true};
        // For a timer a bad schedule gives Invalid, whereas a malformed cron schedule gives
        // Validation, as CronLinesCronWouldSkipAreNotWritten expects.
        expect_error(request, ScheduleErrorKind::Invalid);
        // No unit, script or definition written, nothing reloaded.
        EXPECT_FALSE(root.exists(kDefinitionDirectory));
        // The directories themselves must be missing, not just empty. Both cases share one root,
        // so a leftover of the first would also show in the second.
        EXPECT_FALSE(root.exists(kUnitDirectory));
        EXPECT_TRUE(root.runner->changing_calls().empty());
    }
}

TEST_F(ControlTest, UpdateManagedTimerRestartsOrSwitchesIt) {
    // The call after the reload depends on the state before and the state asked for. On to on
    // gives a restart, on to off a disable, off to on an enable, and off to off no further call.
    const struct {
        const char* name;
        const char* id;
        const char* hex;
        bool enabled;
        Calls want;
    } cases[] = {
        {"still enabled",
         kManagedId,
         kManagedHex,
         true,
         {{"daemon-reload"}, {"restart", kManagedId}}},
        {"now disabled",
         kManagedId,
         kManagedHex,
         false,
         {{"daemon-reload"}, {"disable", "--now", "--", kManagedId}}},
        {"now enabled",
         kBareId,
         kBareHex,
         true,
         {{"daemon-reload"}, {"enable", "--now", "--", kBareId}}},
        {"still disabled", kBareId, kBareHex, false, {{"daemon-reload"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded calls pile up in the runner, so each case needs its own to be compared with
        // its own list. SetUp prepared only the fixture's runner, hence the answers are set again
        // here.
        ScheduleRoot fresh;
        fresh.runner->answer_listings();
        ScheduleControlPayload request{.action = ScheduleAction::Update,
                                       .id = c.id,
                                       .kind = ScheduleKind::SystemdTimer,
                                       .name = "Renamed",
                                       .schedule = "daily",
                                       .command = "/bin/true",
                                       .user = "root",
                                       .enabled = c.enabled};
        auto answer = control_schedule(*fresh.system, request);
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(fresh.runner->changing_calls(), c.want);
        // The script is written in all four cases, also when the timer stays off. No old files
        // were put in place, so an update does not depend on finding them.
        EXPECT_EQ(fresh.read(script_path(c.hex)), "#!/bin/sh\n/bin/true\n");
    }
}

TEST_F(ControlTest, TimerRequestsThatAreRefused) {
    // The schedule is chosen to suit the kind, so that no row is refused for its schedule instead
    // of for its id.
    const auto update = [](std::string id, ScheduleKind kind) {
        return ScheduleControlPayload{.action = ScheduleAction::Update,
                                      .id = std::move(id),
                                      .kind = kind,
                                      .name = "n",
                                      .schedule = kind == ScheduleKind::Cron ? "@daily" : "daily",
                                      .command = "c",
                                      .user = "root",
                                      .enabled = true};
    };
    // The name has the full managed form with 32 digits, but the manager does not know it. Form
    // alone must not be enough for an update to write files.
    root.runner->answer_missing("quorvane-schedule-00000000000000000000000000000000.timer");
    root.runner->answer_missing("gone.timer");
    // A short managed id has 31 digits and so is not one of the agent's own, in spite of the
    // prefix. Forbidden marks timers the agent may not rewrite or delete, Invalid an id that does
    // not fit the request's kind, and NotFound a timer unknown to the manager.
    const struct {
        const char* name;
        ScheduleControlPayload request;
        ScheduleErrorKind want;
    } cases[] = {
        {"update of a short managed id",
         update("quorvane-schedule-0f1e2d3c4b5a69788796a5b4c3d2e1f.timer",
                ScheduleKind::SystemdTimer),
         ScheduleErrorKind::Forbidden},
        {"update of an unlisted managed id",
         update("quorvane-schedule-00000000000000000000000000000000.timer",
                ScheduleKind::SystemdTimer),
         ScheduleErrorKind::Forbidden},
        {"update of a foreign timer is a cron id",
         update("apt-daily.timer", ScheduleKind::SystemdTimer), ScheduleErrorKind::Invalid},
        {"update of a managed id as cron", update(kManagedId, ScheduleKind::Cron),
         ScheduleErrorKind::Invalid},
        {"delete of a foreign timer", by_id(ScheduleAction::Delete, "apt-daily.timer"),
         ScheduleErrorKind::Forbidden},
        {"run of an unlisted timer", by_id(ScheduleAction::RunNow, "gone.timer"),
         ScheduleErrorKind::NotFound},
        {"create with an id",
         [] {
             // The lambda is called on the spot, so the row holds a valid create plus the one
             // member that spoils it.
             auto r = cron_create();
             r.id = "x";
             return r;
         }(),
         ScheduleErrorKind::Validation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(c.request, c.want);
    }
    // Checked once after the loop, because the calls of all cases would have gathered in the same
    // runner.
    EXPECT_TRUE(root.runner->changing_calls().empty());
    EXPECT_FALSE(root.exists(kDefinitionDirectory));
}

TEST_F(ControlTest, ForeignTimersAreSwitchedAndRunByTheManager) {
    ASSERT_TRUE(control(by_id(ScheduleAction::Enable, "apt-daily.timer")));
    ASSERT_TRUE(control(by_id(ScheduleAction::Disable, "apt-daily.timer")));
    ASSERT_TRUE(control(by_id(ScheduleAction::RunNow, "apt-daily.timer")));
    ASSERT_TRUE(control(by_id(ScheduleAction::RunNow, kManagedId)));
    // Running now starts the service, not the timer: starting a timer would merely arm its
    // schedule. The "--" ends the options, so that a unit name cannot be read as one.
    EXPECT_EQ(
        root.runner->changing_calls(),
        (Calls{{"enable", "--now", "--", "apt-daily.timer"},
               {"disable", "--now", "--", "apt-daily.timer"},
               {"start", "--", "apt-daily.service"},
               {"start", "--", "quorvane-schedule-0f1e2d3c4b5a69788796a5b4c3d2e1f0.service"}}));
}

TEST_F(ControlTest, FailingRunIsFailed) {
    // The answer is bound to this exact argument list. The failure of the command must come out as
    // CommandFailed and not be lost behind a listing that works.
    root.runner->fail(
        {"start", "--", "apt-daily.service"},
        command::CommandError{command::CommandErrorKind::Failed, Cause::text("exit status 1")});
    expect_error(by_id(ScheduleAction::RunNow, "apt-daily.timer"),
                 ScheduleErrorKind::CommandFailed);
}

// All four files of a managed timer are needed, since a delete fails when one is missing. The
// contents are fillers: the tests that use this look only at whether the files are there.
void write_managed_timer_files(const ScheduleRoot& root, std::string_view hex) {
    root.write(unit_path(hex, ".timer"), "t");
    root.write(unit_path(hex, ".service"), "s");
    root.write(script_path(hex), "#!/bin/sh\n", 0755);
    root.write(definition_path(hex), "{}", 0600);
}

TEST_F(ControlTest, DeleteManagedTimerStopsRemovesAndReloads) {
    write_managed_timer_files(root, kManagedHex);
    ASSERT_TRUE(control(by_id(ScheduleAction::Delete, kManagedId)));
    // Disabling comes first, while the unit file is still there for the manager to work from. The
    // reload comes last, so that the manager forgets the removed units.
    EXPECT_EQ(root.runner->changing_calls(),
              (Calls{{"disable", "--now", kManagedId}, {"daemon-reload"}}));
    for (const auto& file : {unit_path(kManagedHex, ".timer"), unit_path(kManagedHex, ".service"),
                             script_path(kManagedHex), definition_path(kManagedHex)}) {
        EXPECT_FALSE(root.exists(file)) << file;
    }
}

TEST_F(ControlTest, DeleteAfterAFileWasRemovedByHandStopsThere) {
    write_managed_timer_files(root, kBareHex);
    // This takes away the third of the files in the order of removal: the units go before the
    // script, the definition after it.
    std::filesystem::remove(root.at(script_path(kBareHex)));
    // A missing file is an error here and is not skipped. What is left afterwards shows how far
    // the delete came, and the definition that remains still records the timer.
    expect_error(by_id(ScheduleAction::Delete, kBareId), ScheduleErrorKind::Io);
    // Inactive and disabled: nothing to stop; the units went, the definition stays, no reload.
    EXPECT_TRUE(root.runner->changing_calls().empty());
    EXPECT_FALSE(root.exists(unit_path(kBareHex, ".timer")));
    EXPECT_FALSE(root.exists(unit_path(kBareHex, ".service")));
    EXPECT_TRUE(root.exists(definition_path(kBareHex)));
}

constexpr const char* kForeign = "/etc/cron.d/jobs";

// The id of an unmarked entry is not written in its file, so tests get it from a scan of the
// current content. The first entry with the command wins, so commands must differ within a test;
// without a match the result is empty.
std::string foreign_id(ScheduleRoot& root, std::string_view command) {
    auto scan = scan_cron_entries(*root.system);
    // This function returns a value, and the ASSERT macros work only in functions returning void.
    EXPECT_TRUE(scan);
    for (const auto& entry : scan->entries) {
        if (entry.task.command == command) return entry.task.id;
    }
    return {};
}

TEST_F(ControlTest, EnableAndDisableRewriteTheLineInPlace) {
    // The first entry has blanks at both ends and the mode is 0640. The edit may tidy the blanks
    // of the line it changes, but must keep the other lines and the mode; only the managed file is
    // set to 0644.
    root.write(kForeign, "MAILTO=root\n  0 1 * * * root first  \n0 2 * * * root second\n", 0640);
    const std::string id = foreign_id(root, "first");
    auto disabled = control(by_id(ScheduleAction::Disable, id));
    ASSERT_TRUE(disabled) << disabled.error().message();
    EXPECT_EQ(root.read(kForeign),
              "MAILTO=root\n# QUORVANE-DISABLED 0 1 * * * root first\n0 2 * * * root second\n");
    EXPECT_EQ(root.mode(kForeign), 0640U);
    // The id stays; disabling again changes nothing.
    ASSERT_NE(task(*disabled, id), nullptr);
    EXPECT_FALSE(task(*disabled, id)->enabled);
    // Disabling twice must not add a second prefix: the single Enable that follows would then
    // leave one behind, and the last comparison would fail.
    ASSERT_TRUE(control(by_id(ScheduleAction::Disable, id)));
    ASSERT_TRUE(control(by_id(ScheduleAction::Enable, id)));
    EXPECT_EQ(root.read(kForeign), "MAILTO=root\n0 1 * * * root first\n0 2 * * * root second\n");
    EXPECT_TRUE(root.runner->changing_calls().empty());
}

TEST_F(ControlTest, DeleteCronLines) {
    // The id of a marked entry is "cron:" plus the word after the marker, here "cron:abc". The
    // second entry has no marker although it is in the managed file, so it must survive the
    // delete.
    root.write(kManagedCronFile,
               "# Managed by QUORVANE Linux Agent\n# QUORVANE-NAME abc Mine\n0 1 * * * root mine\n"
               "0 2 * * * root unnamed\n");
    root.write(kForeign, "0 1 * * * root first\n0 2 * * * root second\n");
    // The marker goes together with its entry. Left behind, it would stand directly above the
    // unnamed entry and give that one the name and id.
    ASSERT_TRUE(control(by_id(ScheduleAction::Delete, "cron:abc")));
    EXPECT_EQ(root.read(kManagedCronFile),
              "# Managed by QUORVANE Linux Agent\n0 2 * * * root unnamed\n");
    ASSERT_TRUE(control(by_id(ScheduleAction::Delete, foreign_id(root, "first"))));
    EXPECT_EQ(root.read(kForeign), "0 2 * * * root second\n");
    // With the marker gone, the id names nothing, so a repeated delete is NotFound and not a
    // success.
    expect_error(by_id(ScheduleAction::Delete, "cron:abc"), ScheduleErrorKind::NotFound);
}

TEST_F(ControlTest, UpdateCronEntries) {
    root.write(
        kManagedCronFile,
        "# Managed by QUORVANE Linux Agent\n# QUORVANE-NAME abc Mine\n0 1 * * * root mine\n");
    // A per-user crontab has no user column; its file name says whose it is.
    root.write("/var/spool/cron/crontabs/alice", "0 1 * * * alice-job\n", 0600);
    ScheduleControlPayload managed{.action = ScheduleAction::Update,
                                   .id = "cron:abc",
                                   .kind = ScheduleKind::Cron,
                                   .name = "Renamed",
                                   .schedule = "@hourly",
                                   .command = "newer",
                                   .user = "daemon",
                                   .enabled = false};
    auto answer = control(managed);
    ASSERT_TRUE(answer) << answer.error().message();
    // The update replaces name, schedule, user, command and switch at once, and keeps the word
    // "abc", so the id still holds for the next request.
    EXPECT_EQ(root.read(kManagedCronFile),
              "# Managed by QUORVANE Linux Agent\n# QUORVANE-NAME abc Renamed\n"
              "# QUORVANE-DISABLED @hourly daemon newer\n");
    ASSERT_NE(task(*answer, "cron:abc"), nullptr);
    EXPECT_EQ(task(*answer, "cron:abc")->name, "Renamed");

    ScheduleControlPayload per_user{.action = ScheduleAction::Update,
                                    .id = foreign_id(root, "alice-job"),
                                    .kind = ScheduleKind::Cron,
                                    .name = "x",
                                    .schedule = "5 4 * * *",
                                    .command = "changed-job",
                                    .user = "mallory",
                                    .enabled = true};
    // The user of a per-user entry comes from the file, so an update cannot give it to someone
    // else. The refusal leaves the line as it was.
    expect_error(per_user, ScheduleErrorKind::Forbidden);
    EXPECT_EQ(root.read("/var/spool/cron/crontabs/alice"), "0 1 * * * alice-job\n");
    per_user.user = "alice";
    ASSERT_TRUE(control(per_user));
    // With the owner's own name the same request goes through. The line gets no user column, and
    // the name "x" is not written, since an unmarked entry has no place for it.
    EXPECT_EQ(root.read("/var/spool/cron/crontabs/alice"), "5 4 * * * changed-job\n");
    EXPECT_EQ(root.mode("/var/spool/cron/crontabs/alice"), 0600U);
}

// A crontab in Latin-1 and one too large to read, beside good ones: the listing and changes
// elsewhere go on, and an edit in the Latin-1 file keeps every byte of it but the line edited.
TEST_F(ControlTest, CrontabsNotUtf8OrTooLargeFailNothingElse) {
    constexpr const char* kLatin1 = "/var/spool/cron/crontabs/alice";
    // Three things an edit could easily lose: bytes that are not UTF-8, line ends of "\r\n", and a
    // last line without a line end.
    const std::string latin1 = "# caf\xe9\r\n0 1 * * * alice-job\r\n5 1 * * * echo caf\xe9";
    root.write(kLatin1, latin1, 0600);
    root.write("/var/spool/cron/crontabs/bob", "# caf\xe9\n0 2 * * * bob-job\n", 0600);
    // The entry and its line end take 19 bytes, so the file is 19 bytes over the bound. The filler
    // is a single comment line, which leaves the size as the sole reason to pass it over.
    root.write("/etc/cron.d/big", "0 3 * * * root big\n" + std::string(kMaxCrontabBytes, '#'));
    root.write(kForeign, "0 4 * * * root good\n");

    auto created = control(cron_create());
    ASSERT_TRUE(created) << created.error().message();
    // The flag tells the caller that the listing is incomplete, here because of the large crontab.
    EXPECT_TRUE(created->listing.truncated);
    std::vector<std::string> commands;
    for (const auto& t : created->listing.tasks) {
        if (t.kind == ScheduleKind::Cron) commands.push_back(*t.command);
    }
    // Sorted so that the comparison does not depend on the order in which crontabs are scanned.
    std::ranges::sort(commands);
    // "big" is missing because its file was not read. The echo entry is missing too: its own text
    // is not UTF-8, but it does not take alice-job in the same file with it.
    EXPECT_EQ(commands,
              (std::vector<std::string>{"/usr/bin/backup --all", "alice-job", "bob-job", "good"}));

    ScheduleControlPayload update{.action = ScheduleAction::Update,
                                  .id = foreign_id(root, "good"),
                                  .kind = ScheduleKind::Cron,
                                  .name = "n",
                                  .schedule = "0 5 * * *",
                                  .command = "better",
                                  .user = "root",
                                  .enabled = true};
    auto updated = control(update);
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(root.read(kForeign), "0 5 * * * root better\n");

    const std::string alice = foreign_id(root, "alice-job");
    ASSERT_TRUE(control(by_id(ScheduleAction::Disable, alice)));
    // The prefix is put in front of the line, which keeps its "\r\n". The lines above and below
    // come back byte for byte, and the file still ends without a line end.
    EXPECT_EQ(root.read(kLatin1),
              "# caf\xe9\r\n# QUORVANE-DISABLED 0 1 * * * alice-job\r\n5 1 * * * echo caf\xe9");
    EXPECT_EQ(root.mode(kLatin1), 0600U);
    ASSERT_TRUE(control(by_id(ScheduleAction::Enable, alice)));
    EXPECT_EQ(root.read(kLatin1), latin1);
    ASSERT_TRUE(control(by_id(ScheduleAction::Delete, alice)));
    // A deleted line takes its own "\r\n" with it, so no empty line is left between the other two.
    EXPECT_EQ(root.read(kLatin1), "# caf\xe9\r\n5 1 * * * echo caf\xe9");
}

// A crontab grown over the bound, before the scan or between the scan and the edit's read: no
// change touches it. Grown before, the scan does not read it, so the entry's id names nothing;
// grown after, the edit refuses the file it can no longer read.
TEST_F(ControlTest, AnEntryInACrontabOverTheBoundIsNotEdited) {
    // The entry is the same as in the small file written below, so the size is the one thing that
    // can make the edit fail.
    const std::string big = "0 1 * * * root first\n" + std::string(kMaxCrontabBytes, '#');
    const auto update = [] {
        return ScheduleControlPayload{.action = ScheduleAction::Update,
                                      .kind = ScheduleKind::Cron,
                                      .name = "n",
                                      .schedule = "0 2 * * *",
                                      .command = "changed",
                                      .user = "root",
                                      .enabled = true};
    };
    // Two moments of growth and three actions give six cases, each with its own root.
    for (const bool after_scan : {false, true}) {
        for (const auto& request :
             {update(), by_id(ScheduleAction::Disable, ""), by_id(ScheduleAction::Delete, "")}) {
            SCOPED_TRACE(::testing::Message() << "after the scan " << after_scan << ", action "
                                              << static_cast<int>(request.action));
            ScheduleRoot fresh;
            fresh.runner->answer_listings();
            fresh.write(kForeign, "0 1 * * * root first\n");
            auto edit = request;
            // The id is looked up while the file is still small; once it is over the bound, a scan
            // would not find the entry.
            edit.id = foreign_id(fresh, "first");
            if (after_scan) {
                // The hook runs after the request's scan has found the entry and before the file
                // is read for the edit. It is set after foreign_id, whose scan is thus not
                // affected.
                fresh.system->before_cron_read = [&] { fresh.write(kForeign, big); };
            } else {
                fresh.write(kForeign, big);
            }
            auto answer = control_schedule(*fresh.system, edit);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind(),
                      after_scan ? ScheduleErrorKind::InvalidData : ScheduleErrorKind::NotFound);
            EXPECT_EQ(fresh.read(kForeign), big);
        }
    }
}

// Cron ends a command at an unescaped "%": what the agent writes escapes each one, and the
// listing shows the command cron runs.
TEST_F(ControlTest, PercentSignsAreWrittenSoCronRunsTheCommand) {
    auto request = cron_create();
    request.command = "printf '%s\\n' 50% > /tmp/fifty";
    auto created = control(request);
    ASSERT_TRUE(created) << created.error().message();
    // The command is printf '%s\n' 50% in plain text. Each "%" gets one backslash, giving '\%s\n'
    // 50\%, while the backslash of "\n" stays single.
    EXPECT_TRUE(root.read(kManagedCronFile)
                    .ends_with("\n0 1 * * * root printf '\\%s\\n' 50\\% > /tmp/fifty\n"));
    const std::string id = only_managed_cron_id(*created);
    ASSERT_NE(task(*created, id), nullptr);
    // The listing takes the escapes off again, so a client can send back what it was shown without
    // a backslash being added each time.
    EXPECT_EQ(task(*created, id)->command, request.command);

    ScheduleControlPayload update{.action = ScheduleAction::Update,
                                  .id = id,
                                  .kind = ScheduleKind::Cron,
                                  .name = "Backup",
                                  .schedule = "0 1 * * *",
                                  .command = "tar czf /backup/$(date +%F).tgz /etc",
                                  .user = "root",
                                  .enabled = true};
    auto updated = control(update);
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_TRUE(root.read(kManagedCronFile)
                    .ends_with("\n0 1 * * * root tar czf /backup/$(date +\\%F).tgz /etc\n"));
    EXPECT_EQ(task(*updated, id)->command, update.command);

    // A command cron cannot run as given is refused, and the file stays.
    const std::string before = root.read(kManagedCronFile);
    // The command is echo 50\% in plain text. Cron turns "\%" into "%" before it runs a line, so a
    // command that itself holds "\%" would not arrive as given.
    update.command = "echo 50\\%";
    expect_error(update, ScheduleErrorKind::Invalid);
    request.command = update.command;
    expect_error(request, ScheduleErrorKind::Invalid);
    EXPECT_EQ(root.read(kManagedCronFile), before);
}

// A line written by hand with a bare "%" is listed as it stands, but cron runs less than that:
// neither run at once nor rewritten from what the listing shows.
TEST_F(ControlTest, AnEntryWithABarePercentIsNotRunOrUpdated) {
    // Cron would run "mail -s hi root" and feed "body" to it as standard input, because the first
    // bare "%" ends the command and later ones become line ends.
    constexpr const char* kLine = "0 1 * * * root mail -s hi root%body%\n";
    root.write(kForeign, kLine);
    const std::string id = foreign_id(root, "mail -s hi root%body%");
    // With an empty id the refusals below could come from the id and would say nothing about the
    // "%".
    ASSERT_FALSE(id.empty());
    expect_error(by_id(ScheduleAction::RunNow, id), ScheduleErrorKind::Invalid);
    // The new command has no "%" at all. It is the text of the entry already in the file that
    // makes the update Invalid.
    expect_error({.action = ScheduleAction::Update,
                  .id = id,
                  .kind = ScheduleKind::Cron,
                  .name = "n",
                  .schedule = "0 1 * * *",
                  .command = "mail -s hi root",
                  .user = "root",
                  .enabled = true},
                 ScheduleErrorKind::Invalid);
    EXPECT_EQ(root.read(kForeign), kLine);
    // Switching it off and on leaves its text alone.
    ASSERT_TRUE(control(by_id(ScheduleAction::Disable, id)));
    ASSERT_TRUE(control(by_id(ScheduleAction::Enable, id)));
    EXPECT_EQ(root.read(kForeign), kLine);
}

// A crontab over the bound changes nothing: an id names a listed entry or none.
TEST_F(ControlTest, CronIdsThatNameNothing) {
    const std::string big = "0 3 * * * root big\n" + std::string(kMaxCrontabBytes, '#');
    // The plain case goes first, because the large file stays in the shared root once it is
    // written.
    for (const bool beside_big : {false, true}) {
        SCOPED_TRACE(beside_big ? "beside a crontab over the bound" : "alone");
        if (beside_big) root.write("/etc/cron.d/big", big);
        // Both forms of id are tried: "cron:" for marked entries and "cron-sha256:" for unmarked
        // ones. A crontab that could not be read must not turn NotFound into another error.
        expect_error(by_id(ScheduleAction::Enable, "cron:missing"), ScheduleErrorKind::NotFound);
        expect_error(by_id(ScheduleAction::Delete, "cron-sha256:00"), ScheduleErrorKind::NotFound);
        expect_error(by_id(ScheduleAction::RunNow, "cron-sha256:00"), ScheduleErrorKind::NotFound);
    }
    EXPECT_EQ(root.read("/etc/cron.d/big"), big);
}

TEST_F(ControlTest, CronLinesCronWouldSkipAreNotWritten) {
    root.write("/etc/crontab", "0 1 * * * root first\n");
    // Looked up once for all rows. That holds only as long as every row is refused, since a row
    // that changed the line would leave the later ones with an id that names nothing.
    const std::string first = foreign_id(root, "first");
    const auto update = [&](std::string schedule, std::string user) {
        return ScheduleControlPayload{.action = ScheduleAction::Update,
                                      .id = first,
                                      .kind = ScheduleKind::Cron,
                                      .name = "n",
                                      .schedule = std::move(schedule),
                                      .command = "changed",
                                      .user = std::move(user),
                                      .enabled = true};
    };
    const auto create = [](std::string schedule, std::string user) {
        auto request = cron_create(std::move(schedule));
        request.user = std::move(user);
        return request;
    };
    const struct {
        const char* name;
        ScheduleControlPayload request;
        ScheduleErrorKind want;
    } cases[] = {
        {"minute out of range", create("61 * * * *", "root"), ScheduleErrorKind::Validation},
        {"letters", create("a b c d e", "root"), ScheduleErrorKind::Validation},
        {"fields split by a no-break space", create("0\u00a01 * * * *", "root"),
         ScheduleErrorKind::Validation},
        {"update to a bad schedule", update("0 1 * * 8", "root"), ScheduleErrorKind::Validation},
        {"create for no account", create("0 1 * * *", "qsched-nobody-here"),
         ScheduleErrorKind::Invalid},
        {"update to no account", update("0 1 * * *", "qsched-nobody-here"),
         ScheduleErrorKind::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(c.request, c.want);
    }
    // No create has started the managed file, and no update has touched the line of the other.
    EXPECT_FALSE(root.exists(kManagedCronFile));
    EXPECT_EQ(root.read("/etc/crontab"), "0 1 * * * root first\n");
}

// What a hand edit does to an entry between the scan that found it and the read that is
// edited: the change lands on the entry itself, or on nothing.
TEST_F(ControlTest, AnEditByHandBeforeTheReadIsNeverOverwritten) {
    // Every case starts with both files in place, and the hook then rewrites one of them. In this
    // one the entry is found by its marker; in kJobs the entries have none.
    constexpr const char* kManaged =
        "# Managed by QUORVANE Linux Agent\n# QUORVANE-NAME abc Mine\n0 1 * * * root mine\n";
    constexpr const char* kJobs = "0 1 * * * root first\n0 2 * * * root second\n";
    const auto update_managed = [] {
        return ScheduleControlPayload{.action = ScheduleAction::Update,
                                      .id = "cron:abc",
                                      .kind = ScheduleKind::Cron,
                                      .name = "Renamed",
                                      .schedule = "@daily",
                                      .command = "newer",
                                      .user = "root",
                                      .enabled = true};
    };
    // An unmarked entry is lost as soon as its text changes or a line is put above it. A marked
    // one is found again by its marker wherever it has moved, but only while the entry stands
    // directly below the marker, so a comment between the two breaks the tie.
    const struct {
        const char* name;
        std::string_view file;
        std::string hand_edit;  // the file's content once the scan has run
        bool foreign;           // the request names "first" of kJobs, else "cron:abc"
        ScheduleControlPayload request;
        std::optional<std::string> want;  // the file afterwards; nothing: NotFound, the edit kept
    } cases[] = {
        {"a line put above a hashed entry", kForeign, "MAILTO=root\n" + std::string(kJobs), true,
         by_id(ScheduleAction::Delete, ""), std::nullopt},
        {"a hashed entry changed in place", kForeign,
         "0 1 * * * root first --now\n0 2 * * * root second\n", true,
         by_id(ScheduleAction::Disable, ""), std::nullopt},
        {"a comment put between marker and entry", kManagedCronFile,
         "# Managed by QUORVANE Linux Agent\n# QUORVANE-NAME abc Mine\n# note\n"
         "0 1 * * * root mine\n",
         false, update_managed(), std::nullopt},
        {"a line put above marker and entry", kManagedCronFile,
         "# Managed by QUORVANE Linux Agent\n0 5 * * * root other\n# QUORVANE-NAME abc Mine\n"
         "0 1 * * * root mine\n",
         false, by_id(ScheduleAction::Delete, "cron:abc"),
         "# Managed by QUORVANE Linux Agent\n0 5 * * * root other\n"},
        {"a line put above marker and entry, then an update", kManagedCronFile,
         "# Managed by QUORVANE Linux Agent\n0 5 * * * root other\n# QUORVANE-NAME abc Mine\n"
         "0 1 * * * root mine\n",
         false, update_managed(),
         "# Managed by QUORVANE Linux Agent\n0 5 * * * root other\n"
         "# QUORVANE-NAME abc Renamed\n@daily root newer\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleRoot fresh;
        fresh.runner->answer_listings();
        fresh.write(kManagedCronFile, kManaged);
        fresh.write(kForeign, kJobs);
        auto request = c.request;
        // The rows leave this id empty because it has to be looked up in the file as it was before
        // the hand edit.
        if (c.foreign) request.id = foreign_id(fresh, "first");
        // The hand edit happens inside the request, after its scan, so the request works with a
        // result that is already out of date.
        fresh.system->before_cron_read = [&] { fresh.write(c.file, c.hand_edit); };
        auto answer = control_schedule(*fresh.system, request);
        if (!c.want) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind(), ScheduleErrorKind::NotFound);
            // Equal to the hand edit: a change that no longer finds its entry writes nothing back
            // from the older content.
            EXPECT_EQ(fresh.read(c.file), c.hand_edit);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().message();
        // Both the line added by hand and the requested change are in the file.
        EXPECT_EQ(fresh.read(c.file), *c.want);
    }
}

TEST_F(ControlTest, TimerIdsThatAreNoUnitNamesNeverReachTheManager) {
    const std::string longest = std::string(250, 'a') + ".timer";  // 256 bytes
    std::string two_byte;
    // Each character takes two bytes in UTF-8, so the name has 250 + 6 = 256 characters but 2 *
    // 250 + 6 = 506 bytes. The limit counts bytes, so this one is refused while the name above
    // passes.
    for (int i = 0; i < 250; ++i) two_byte += "\u00e9";
    two_byte += ".timer";
    // The form of the name is checked before ownership: the delete and the update here give
    // Invalid, where a well-formed name of a foreign timer gives Forbidden for a delete.
    const struct {
        const char* name;
        ScheduleControlPayload request;
    } cases[] = {
        {"enable of a path", by_id(ScheduleAction::Enable, "/home/alice/x.timer")},
        {"disable of a relative path", by_id(ScheduleAction::Disable, "../x.timer")},
        {"run of an option", by_id(ScheduleAction::RunNow, "--root=x.timer")},
        {"delete of 256 characters in 506 bytes", by_id(ScheduleAction::Delete, two_byte)},
        {"update of a managed-looking path",
         {.action = ScheduleAction::Update,
          .id = "quorvane-schedule-/etc/x.timer",
          .kind = ScheduleKind::SystemdTimer,
          .name = "n",
          .schedule = "daily",
          .command = "c",
          .user = "root",
          .enabled = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(c.request, ScheduleErrorKind::Invalid);
    }
    // Not even a reading call was made, so a path or an option such as "--root=x.timer" never
    // became an argument of systemctl.
    EXPECT_TRUE(root.runner->systemctl_calls().empty());
    EXPECT_TRUE(root.runner->changing_calls().empty());
    // A name of 256 bytes is one.
    ASSERT_TRUE(control(by_id(ScheduleAction::Enable, longest)));
    EXPECT_EQ(root.runner->changing_calls(), (Calls{{"enable", "--now", "--", longest}}));
}

TEST_F(ControlTest, TimersPastTheListingCapAreReached) {
    ScheduleRoot crowded;
    std::string unit_files;
    // The names run from t1000 to t1599, and the managed timer follows as number 601. The first
    // 512 places end at t1511, so t1599 and the managed timer both lie past the cap.
    for (int i = 0; i < 600; ++i) unit_files += "t" + std::to_string(1000 + i) + ".timer enabled\n";
    unit_files += std::string(kManagedId) + " enabled enabled\n";
    crowded.runner->systemctl.on(command::Tool::Systemctl,
                                 {"list-unit-files", "--type=timer", "--no-legend", "--no-pager"},
                                 unit_files);
    // The listing after each change shows the first 512 names, without these two.
    crowded.runner->systemctl.on(command::Tool::Systemctl,
                                 test_support::show_args(parse_timer_names(unit_files).names),
                                 std::string{});
    // The answer for this one timer alone is what lets the action reach it. Its Triggers line
    // names the service that the run is expected to start.
    crowded.runner->systemctl.on(command::Tool::Systemctl, show_one_args("t1599.timer"),
                                 std::string("Id=t1599.timer\nTriggers=t1599.service\n"
                                             "FragmentPath=/etc/systemd/system/t1599.timer\n"
                                             "ActiveState=active\nUnitFileState=enabled\n"));
    crowded.runner->systemctl.on(command::Tool::Systemctl, show_one_args(kManagedId),
                                 std::string("Id=") + kManagedId +
                                     "\nFragmentPath=/etc/systemd/system/" + kManagedId +
                                     "\nActiveState=active\nUnitFileState=enabled\n");
    // The delete removes these for real and would fail if one were missing.
    write_managed_timer_files(crowded, kManagedHex);

    ASSERT_TRUE(control_schedule(*crowded.system, by_id(ScheduleAction::RunNow, "t1599.timer")));
    auto deleted = control_schedule(*crowded.system, by_id(ScheduleAction::Delete, kManagedId));
    ASSERT_TRUE(deleted) << deleted.error().message();
    // The calls of both requests are in one list. The timer is stopped because its own answer says
    // active and enabled, although the listing never showed it.
    EXPECT_EQ(crowded.runner->changing_calls(), (Calls{{"start", "--", "t1599.service"},
                                                       {"disable", "--now", kManagedId},
                                                       {"daemon-reload"}}));
    EXPECT_FALSE(crowded.exists(unit_path(kManagedHex, ".timer")));
}

}  // namespace
}  // namespace quorvane::schedules
