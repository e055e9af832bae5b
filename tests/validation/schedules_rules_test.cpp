/*
 * Checks the schedule rules at four levels: a single line of text, one reported task, a listing of
 * tasks and a control request. Most tests start from a valid value, edit a copy and let
 * expect_rule compare the first reported error with the wanted one. The rows with two faults fix
 * the order of the checks. For control requests the texts are checked first, and only then whether
 * the members that the action needs are there.
 */
#include "core/validation/schedules_rules.hpp"

#include "core/validation/single_line_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::ScheduleAction;
using payloads::ScheduleControlPayload;
using payloads::ScheduledTaskPayload;
using payloads::ScheduleKind;
using test_support::invalid;
using test_support::kPass;
using test_support::RuleFailure;
using test_support::too_many;

// The maximum is 10 characters, not bytes: nine "a" and one two-byte character make 10 characters
// in 11 bytes and pass, while ten "a" and the same character make 11 and fail. Spaces around the
// text count and are kept, but a text of spaces alone is blank.
TEST(CheckSingleLineText, IsTheBoundedTextRuleOnOneLine) {
    // A RuleFailure keeps its path as a string_view, so the path must outlive the table. A string
    // literal does.
    const auto bad = invalid("schedules.task.name");
    const struct {
        const char* name;
        std::string text;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"plain", "backup", kPass},
        {"surrounding spaces kept", "  backup  ", kPass},
        {"exactly the maximum in multi-byte characters", std::string(9, 'a') + "\xc3\xa9", kPass},
        {"one more character", std::string(10, 'a') + "\xc3\xa9", bad},
        {"blank", "   ", bad},
        {"line feed", "a\nb", bad},
        {"carriage return", "a\rb", bad},
        {"NUL", std::string("a\0b", 3), bad},
        {"tab", "a\tb", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(check_single_line_text(c.text, "schedules.task.name", 10),
                                  c.want);
    }
}

// Builds a task that passes with its members all filled in. The id is a parameter because a
// listing refuses repeated ids, so tests that build several tasks have to name them apart.
ScheduledTaskPayload valid_task(std::string id = "quorvane-schedule-0123.timer") {
    return {.id = std::move(id),
            .kind = ScheduleKind::SystemdTimer,
            .name = "Nightly backup",
            .description = "Copies /srv to the backup disk",
            .schedule = "*-*-* 02:00:00",
            .command = "/usr/local/bin/backup",
            .user = "backup",
            .active = true,
            .enabled = true,
            .next_run = "Wed 2026-12-16 02:00:00 UTC",
            .last_run = "Tue 2026-12-15 02:00:00 UTC",
            .source = "/etc/systemd/system/quorvane-schedule-0123.timer",
            .managed = true};
}

// A reported task is held to a looser user rule than a control request. "First.Last$" passes here,
// although a control request refuses "Root" for its capital letter, because a listing has to show
// the names that already exist on the host.
TEST(ValidateScheduledTask, MembersInOrder) {
    using Edit = std::function<void(ScheduledTaskPayload&)>;
    const struct {
        const char* name;
        Edit edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"valid", [](auto&) {}, kPass},
        {"no optional members",
         [](auto& t) {
             // These five members may be absent, but one that is present must still hold valid
             // text: an empty last_run is refused.
             t.description.reset();
             t.command.reset();
             t.user.reset();
             t.next_run.reset();
             t.last_run.reset();
         },
         kPass},
        {"id with a line feed", [](auto& t) { t.id = "a\nb"; }, invalid("schedules.task.id")},
        {"blank name", [](auto& t) { t.name = " "; }, invalid("schedules.task.name")},
        {"description of 513 characters", [](auto& t) { t.description = std::string(513, 'd'); },
         invalid("schedules.task.description")},
        {"schedule with a line break", [](auto& t) { t.schedule = "daily\n"; },
         invalid("schedules.task.schedule")},
        {"command of 8193 characters", [](auto& t) { t.command = std::string(8'193, 'c'); },
         invalid("schedules.task.command")},
        {"a user the account databases may hold", [](auto& t) { t.user = "First.Last$"; }, kPass},
        {"a user with a slash", [](auto& t) { t.user = "a/b"; }, invalid("schedules.task.user")},
        {"next_run of 257 characters", [](auto& t) { t.next_run = std::string(257, 'n'); },
         invalid("schedules.task.next_run")},
        {"empty last_run", [](auto& t) { t.last_run = ""; }, invalid("schedules.task.last_run")},
        {"source of 4097 characters", [](auto& t) { t.source = std::string(4'097, 's'); },
         invalid("schedules.task.source")},
        {"schedule before user, after description",
         [](auto& t) {
             t.schedule = "";
             t.user = "X";
         },
         invalid("schedules.task.schedule")},
        {"last_run before source",
         [](auto& t) {
             // Both texts are emptied, and the path of last_run is the one that must be reported.
             t.last_run = "";
             t.source = "";
         },
         invalid("schedules.task.last_run")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh task, so an edit cannot carry over into the next row.
        auto task = valid_task();
        c.edit(task);
        test_support::expect_rule(validate_scheduled_task(task), c.want);
    }
}

TEST(ValidateSchedulesListing, LimitThenTasksThenRepeatedIds) {
    test_support::expect_rule(validate_schedules_listing({}), kPass);

    std::vector<ScheduledTaskPayload> tasks;
    // The ids run from "t0" upwards and are distinct, so a listing of exactly kMaxScheduledTasks
    // entries has nothing to be refused for.
    for (std::size_t i = 0; i < kMaxScheduledTasks; ++i) {
        tasks.push_back(valid_task("t" + std::to_string(i)));
    }
    test_support::expect_rule(validate_schedules_listing(tasks), kPass);
    tasks.push_back(valid_task("t-extra"));
    // The extra task has an id of its own, so the count is what breaks the listing. Emptying the
    // first id as well shows that the count is reported before any task is looked at.
    tasks.front().id = "";
    test_support::expect_rule(validate_schedules_listing(tasks),
                              too_many("schedules.listing.tasks"));

    // A repeated id is an invalid listing, not a duplicate value.
    const std::vector<ScheduledTaskPayload> twice{valid_task("a"), valid_task("b"),
                                                  valid_task("a")};
    // The limit reports the same path, so only the kind tells the two apart: TooManyValues for a
    // long listing, InvalidField for a repeated id.
    test_support::expect_rule(validate_schedules_listing(twice),
                              invalid("schedules.listing.tasks"));

    auto broken = twice;
    // The third task still repeats the id of the first, but the blank name of the second task is
    // reported instead.
    broken[1].name = "";
    test_support::expect_rule(validate_schedules_listing(broken), invalid("schedules.task.name"));
}

// Fills in what a create needs and leaves the id out, because a create that carries an id is
// refused. Rows for update and delete have to set the id themselves. The kind is Cron, so the
// schedule must pass the check of cron fields.
ScheduleControlPayload definition(ScheduleAction action) {
    return {.action = action,
            .id = std::nullopt,
            .kind = ScheduleKind::Cron,
            .name = "Nightly backup",
            .description = std::nullopt,
            .schedule = "0 2 * * *",
            .command = "/usr/local/bin/backup",
            .user = "backup",
            .enabled = true};
}

// The smallest request that delete and run_now accept. Members other than the action and the id
// keep their default state, so a row that resets the id is left with no parameters to offer.
ScheduleControlPayload only_id(ScheduleAction action) {
    ScheduleControlPayload control;
    control.action = action;
    control.id = "cron-sha256:ab";
    return control;
}

TEST(ValidateScheduleControl, TextsThenActionParameters) {
    // A member that is missing and an id that must not be there both end in this one path, which
    // does not name the member at fault.
    const auto parameters = invalid("schedules.control.parameters");
    using Edit = std::function<void(ScheduleControlPayload&)>;
    // For rows that test the base request exactly as it was built.
    const auto keep = [](auto&) {};
    const struct {
        const char* name;
        ScheduleControlPayload base;
        Edit edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"create", definition(ScheduleAction::Create), keep, kPass},
        {"create with a description", definition(ScheduleAction::Create),
         [](auto& c) { c.description = "Copies /srv"; }, kPass},
        {"create with an id", definition(ScheduleAction::Create), [](auto& c) { c.id = "x"; },
         parameters},
        {"create without user", definition(ScheduleAction::Create), [](auto& c) { c.user.reset(); },
         parameters},
        {"create without kind", definition(ScheduleAction::Create), [](auto& c) { c.kind.reset(); },
         parameters},
        {"create without command", definition(ScheduleAction::Create),
         [](auto& c) { c.command.reset(); }, parameters},
        {"update", definition(ScheduleAction::Update), [](auto& c) { c.id = "cron:00ff"; }, kPass},
        {"update without id", definition(ScheduleAction::Update), keep, parameters},
        {"update without kind", definition(ScheduleAction::Update),
         [](auto& c) {
             // The id is set so that the kind is the only thing the update lacks.
             c.id = "cron:00ff";
             c.kind.reset();
         },
         parameters},
        {"delete with only an id", only_id(ScheduleAction::Delete), keep, kPass},
        {"delete with a full definition", definition(ScheduleAction::Delete),
         [](auto& c) { c.id = "cron:00ff"; }, kPass},
        {"run_now with only an id", only_id(ScheduleAction::RunNow), keep, kPass},
        {"enable without id", only_id(ScheduleAction::Enable), [](auto& c) { c.id.reset(); },
         parameters},
        {"disable with a bad unused user", only_id(ScheduleAction::Disable),
         [](auto& c) { c.user = "Root"; }, invalid("user.username")},
        {"id with a line feed", only_id(ScheduleAction::Delete), [](auto& c) { c.id = "a\nb"; },
         invalid("schedules.control.id")},
        {"name of 256 characters", definition(ScheduleAction::Create),
         [](auto& c) { c.name = std::string(256, 'n'); }, kPass},
        {"name of 257 characters", definition(ScheduleAction::Create),
         [](auto& c) { c.name = std::string(257, 'n'); }, invalid("schedules.control.name")},
        {"name of spaces", definition(ScheduleAction::Create), [](auto& c) { c.name = "   "; },
         invalid("schedules.control.name")},
        {"name with a tab", definition(ScheduleAction::Create), [](auto& c) { c.name = "a\tb"; },
         invalid("schedules.control.name")},
        {"name with surrounding spaces", definition(ScheduleAction::Create),
         [](auto& c) { c.name = " backup "; }, kPass},
        {"description of 513 characters", definition(ScheduleAction::Create),
         [](auto& c) { c.description = std::string(513, 'd'); },
         invalid("schedules.control.description")},
        {"schedule with a line break reports the task path", definition(ScheduleAction::Create),
         [](auto& c) { c.schedule = "0 2 * * *\n* * * * * root evil"; },
         invalid("schedules.task.schedule")},
        {"cron schedule cron would skip", definition(ScheduleAction::Create),
         [](auto& c) { c.schedule = "61 * * * *"; }, invalid("schedules.task.schedule")},
        {"cron schedule of an update split by a no-break space", definition(ScheduleAction::Update),
         [](auto& c) {
             c.id = "cron:00ff";
             // The no-break space does not separate fields, so cron would see four fields here,
             // with the first one holding both "0" and "2". With a plain space it would be the
             // valid "0 2 * * *". The escape takes exactly four hex digits, so the "2" after it is
             // part of the schedule.
             c.schedule = "0\u00a02 * * *";
         },
         invalid("schedules.task.schedule")},
        {"cron schedule before command", definition(ScheduleAction::Create),
         [](auto& c) {
             // The "?" makes the schedule invalid and the empty command would be refused as well.
             // The schedule comes first.
             c.schedule = "0 2 ? * *";
             c.command = "";
         },
         invalid("schedules.task.schedule")},
        {"timer schedule left to the calendar check", definition(ScheduleAction::Create),
         [](auto& c) {
             // The cron check applies to the Cron kind only. This text has three fields and would
             // fail it, but as a timer schedule it passes this rule.
             c.kind = ScheduleKind::SystemdTimer;
             c.schedule = "Mon *-*-* 04:00:00";
         },
         kPass},
        {"unused schedule of a delete", definition(ScheduleAction::Delete),
         [](auto& c) {
             c.id = "cron:00ff";
             // "daily" is not a list of five cron fields and the kind is still Cron, yet the
             // request passes because a delete does not use the schedule. The user is treated
             // differently: the disable row fails on a bad name that the action has no use for.
             c.schedule = "daily";
         },
         kPass},
        {"command with a carriage return reports the task path", definition(ScheduleAction::Create),
         [](auto& c) { c.command = "a\rb"; }, invalid("schedules.task.command")},
        {"user of 33 bytes", definition(ScheduleAction::Create),
         [](auto& c) { c.user = std::string(33, 'u'); }, invalid("user.username")},
        {"user of one underscore", definition(ScheduleAction::Create),
         [](auto& c) { c.user = "_"; }, kPass},
        {"texts before parameters", definition(ScheduleAction::Create),
         [](auto& c) {
             // The id alone would give the parameters error, since this is a create. The empty
             // command is a text fault and is reported before it.
             c.id = "x";
             c.command = "";
         },
         invalid("schedules.task.command")},
        {"id before name", definition(ScheduleAction::Update),
         [](auto& c) {
             // Each of the two empty texts is a fault, and the id is checked ahead of the name.
             c.id = "";
             c.name = "";
         },
         invalid("schedules.control.id")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the base is copied before the edit is applied.
        auto control = c.base;
        c.edit(control);
        test_support::expect_rule(validate_schedule_control(control), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
