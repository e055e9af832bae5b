/*
 * Runs control_service against a scripted FakeRunner, so no real systemctl is started. A good call
 * makes two runs: the verb on the unit, then a show whose output is parsed into the answer. The
 * tests script both runs, look at the returned unit or error kind, and then read runner.calls() to
 * see how many runs were made and with what limits. Names are checked before the first run, and a
 * failed verb ends the call without the show.
 */
#include "core/services/control.hpp"

#include "core/services/systemctl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_runner.hpp"

namespace quorvane::services {
namespace {

namespace cmd = quorvane::command;
using namespace std::chrono_literals;
using payloads::ServiceAction;
using Names = std::vector<std::string>;

// property_argument() comes from the code under test, so these arguments follow its property list.
// The name stands after "--", where systemctl cannot take it for an option.
Names show_args(const std::string& name) {
    return {"--no-ask-password", "show", "--no-pager", property_argument(), "--", name};
}

// The block ends in a newline, so joining two blocks with one more "\n" leaves the blank line that
// separates units in show output.
std::string block(const std::string& id, const std::string& active) {
    return "Id=" + id + "\nDescription=Demo\nLoadState=loaded\nActiveState=" + active +
           "\nSubState=running\nUnitFileState=enabled\nMainPID=77\n";
}

TEST(ControlService, RunsTheVerbThenAnswersTheUnitAsShown) {
    const struct {
        ServiceAction action;
        const char* verb;
    } cases[] = {
        {ServiceAction::Start, "start"},     {ServiceAction::Stop, "stop"},
        {ServiceAction::Restart, "restart"}, {ServiceAction::Enable, "enable"},
        {ServiceAction::Disable, "disable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        // A fresh runner for each case keeps calls() down to the runs of that case.
        test_support::FakeRunner runner;
        runner.on(cmd::Tool::Systemctl, {"--no-ask-password", c.verb, "--", "demo.service"}, "");
        runner.on(cmd::Tool::Systemctl, show_args("demo.service"), block("demo.service", "active"));
        auto controlled = control_service(runner, "demo.service", c.action);
        ASSERT_TRUE(controlled) << controlled.error().message();
        EXPECT_EQ(controlled->action, c.action);
        EXPECT_EQ(controlled->service.name, "demo.service");
        EXPECT_EQ(controlled->service.main_pid, 77u);
        const auto calls = runner.calls();
        ASSERT_EQ(calls.size(), 2u);
        // The verb may wait up to 200 seconds for the unit to change state, while the read-back
        // gets only 15.
        EXPECT_EQ(calls[0].timeout, 200s);
        EXPECT_EQ(calls[1].timeout, 15s);
        for (const auto& call : calls) {
            // Both runs must use the fixed tool path and the controlled environment, not just the
            // one that changes the unit.
            EXPECT_EQ(call.lookup, cmd::Lookup::FixedPath);
            EXPECT_EQ(call.environment, cmd::Environment::Controlled);
        }
    }
}

TEST(ControlService, TakesTheBlockWhoseIdIsTheNameByteForByte) {
    test_support::FakeRunner runner;
    runner.on(cmd::Tool::Systemctl, {"--no-ask-password", "start", "--", "demo.service"}, "");
    // Three blocks tell the possible matches apart. Ignoring case would pick Demo.service and give
    // "failed", and taking the last match would give "inactive". Only the first exact match gives
    // "active".
    runner.on(cmd::Tool::Systemctl, show_args("demo.service"),
              block("Demo.service", "failed") + "\n" + block("demo.service", "active") + "\n" +
                  block("demo.service", "inactive"));
    auto controlled = control_service(runner, "demo.service", ServiceAction::Start);
    ASSERT_TRUE(controlled) << controlled.error().message();
    EXPECT_EQ(controlled->service.active_state, "active");
}

TEST(ControlService, FailsWithoutUndoingWhatRan) {
    using enum ServiceErrorKind;
    const struct {
        const char* name;
        // Holds either the output or the error of the restart run; the loop below unwraps it,
        // because the runner is scripted with one or the other.
        command::Result<command::Output> action;
        std::string show;
        ServiceErrorKind want;
        // The count proves how far the call went: 1 means the show was not run, and 2 means that
        // nothing followed the show, such as a second verb to take the restart back.
        std::size_t calls;
    } cases[] = {
        {"the action fails: no read-back",
         cmd::CommandError{cmd::CommandErrorKind::Failed, Cause::text("Unit not found")}, "",
         OperationFailed, 1},
        {"the action expires: no read-back", cmd::CommandError{cmd::CommandErrorKind::TimedOut}, "",
         OperationFailed, 1},
        {"the name was an alias", cmd::Output{}, block("real.service", "active"), NotFound, 2},
        {"the read-back shows nothing", cmd::Output{}, "", NotFound, 2},
        {"the read-back is not a unit", cmd::Output{}, "Id=demo.service\nMainPID=x\n", InvalidData,
         2},
        {"the unit breaks the unit rule", cmd::Output{},
         "Id=demo.service\nLoadState=loaded\nActiveState=Active\nSubState=running\n", InvalidData,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeRunner runner;
        const Names action{"--no-ask-password", "restart", "--", "demo.service"};
        if (c.action) {
            runner.on(cmd::Tool::Systemctl, action, *c.action);
        } else {
            runner.on(cmd::Tool::Systemctl, action, c.action.error());
        }
        // The show is scripted even where the action fails, so a count of 1 comes from
        // control_service stopping and not from the script.
        runner.on(cmd::Tool::Systemctl, show_args("demo.service"), c.show);
        auto controlled = control_service(runner, "demo.service", ServiceAction::Restart);
        ASSERT_FALSE(controlled);
        EXPECT_EQ(controlled.error().kind(), c.want);
        EXPECT_EQ(runner.calls().size(), c.calls);
    }
}

TEST(ControlService, RefusesBadNamesBeforeRunningAnything) {
    // The last name is 249 + 8 = 257 bytes long, one more than the longest accepted below. The
    // others have an empty stem, a space, a slash, another suffix, the look of an option, or bytes
    // outside ASCII.
    const std::string names[] = {".service",
                                 "a b.service",
                                 "a/b.service",
                                 "a.socket",
                                 "--help",
                                 "\xc3\xbc.service",
                                 std::string(249, 'a') + ".service"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        test_support::FakeRunner runner;
        auto controlled = control_service(runner, name, ServiceAction::Start);
        ASSERT_FALSE(controlled);
        EXPECT_EQ(controlled.error().kind(), ServiceErrorKind::InvalidName);
        EXPECT_TRUE(runner.calls().empty());
    }
}

TEST(ControlService, AcceptsTheShortestAndLongestNames) {
    // The bounds from the accepted side: one character before the suffix, and 248 + 8 = 256 bytes
    // in all.
    const std::string names[] = {"a.service", std::string(248, 'a') + ".service"};
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        test_support::FakeRunner runner;
        runner.on(cmd::Tool::Systemctl, {"--no-ask-password", "stop", "--", name}, "");
        // The block has to carry the same name as its Id, or the call would end in NotFound.
        runner.on(cmd::Tool::Systemctl, show_args(name), block(name, "inactive"));
        EXPECT_TRUE(control_service(runner, name, ServiceAction::Stop));
    }
}

}  // namespace
}  // namespace quorvane::services
