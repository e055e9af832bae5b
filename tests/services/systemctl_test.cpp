/*
 * Checks what run_systemctl hands to the runner and how the outcome of a run becomes text or a
 * ServiceErrorKind. The first test looks at the call through a fake runner; the others use a real
 * ProcessRunner, with the machine's own systemctl or with shell stubs in a directory of their own.
 * Status, size and encoding are judged in that order, so the earliest failure decides the kind
 * when several apply.
 */
#include "core/services/systemctl.hpp"

#include "core/command/process_runner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/fake_runner.hpp"
#include "support/tool_stubs.hpp"

namespace quorvane::services {
namespace {

namespace cmd = quorvane::command;
using namespace std::chrono_literals;

TEST(RunSystemctl, PutsNoAskPasswordFirstAndUsesTheToolEnvironment) {
    test_support::FakeRunner runner;
    // The scripted arguments start with --no-ask-password although the call below does not pass
    // it, so a match proves that run_systemctl puts it in front.
    runner.on(cmd::Tool::Systemctl, {"--no-ask-password", "show", "--", "a.service"}, "Id=x\n");
    auto out = run_systemctl(runner, {"show", "--", "a.service"}, 7s);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, "Id=x\n");
    const auto call = runner.calls().at(0);
    EXPECT_EQ(call.lookup, cmd::Lookup::FixedPath);
    EXPECT_EQ(call.environment, cmd::Environment::Controlled);
    EXPECT_EQ(call.timeout, 7s);
}

// The real systemctl of this machine, which cannot reach a manager here.
TEST(RunSystemctl, TheRealToolWithoutAManagerIsAFailedOperation) {
    cmd::ProcessRunner runner;
    auto out = run_systemctl(
        runner, {"list-units", "--type=service", "--all", "--plain", "--no-legend", "--full"}, 15s);
    // Where a manager does answer there is no failure to examine, so the outcome depends on the
    // machine and the test steps aside.
    if (out) GTEST_SKIP() << "a service manager answers on this machine";
    EXPECT_EQ(out.error().kind(), ServiceErrorKind::OperationFailed);
    EXPECT_EQ(out.error().message(), "systemd operation failed");
}

TEST(RunSystemctl, ChecksStatusThenSizeThenEncoding) {
    using enum ServiceErrorKind;
    // 2 * 1,024 * 1,024 = 2,097,152 bytes, the largest output that is taken. tr turns the zero
    // bytes into letters; the doubled backslashes leave \000 for it to read.
    const std::string two_mib = "head -c 2097152 /dev/zero | tr '\\000' a";
    // `want` is the kind of error, or nullopt for success, and only then is `size` compared. Rows
    // with two faults settle the order: one byte too many together with exit 3 is OperationFailed,
    // not TooMuchData. The last size is 5, for "Id=a" and its newline, because standard error is
    // not added.
    const struct {
        const char* name;
        std::string script;
        std::optional<ServiceErrorKind> want;
        std::size_t size;
    } cases[] = {
        {"exactly 2 MiB passes", two_mib, std::nullopt, 2'097'152},
        {"one byte more is too much", two_mib + "; printf b", TooMuchData, 0},
        {"a failed exit comes before the size", two_mib + "; printf b; exit 3", OperationFailed, 0},
        {"a death by signal is a failed operation", "kill -KILL $$", OperationFailed, 0},
        {"output that is not UTF-8", "printf 'Id=\\377\\n'", InvalidData, 0},
        {"a failed exit comes before the encoding", "printf '\\377'; exit 1", OperationFailed, 0},
        {"standard error is not looked at", "printf 'Id=a\\n'; printf 'x\\377' >&2", std::nullopt,
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::StubTools tools;
        tools.add("systemctl", c.script);
        cmd::ProcessRunner runner(tools.path());
        auto out = run_systemctl(runner, {"show"}, 15s);
        if (!c.want) {
            ASSERT_TRUE(out) << out.error().message();
            EXPECT_EQ(out->size(), c.size);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind(), *c.want);
        }
    }
}

TEST(RunSystemctl, AnExpiredRunIsKilledWithItsGroup) {
    test_support::StubTools tools;
    const auto pid_file = tools / "pid";
    // The shell starts a child, writes down the child's pid and waits, so killing the shell alone
    // would leave the sleep running. The pid has to be in the file before the 300 ms are over, or
    // there is nothing to read below.
    tools.add("systemctl", "sleep 600 & echo $! > '" + pid_file.string() + "'; wait");
    cmd::ProcessRunner runner(tools.path());
    auto out = run_systemctl(runner, {"list-units"}, 300ms);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ServiceErrorKind::OperationFailed);
    // This is the pid of the sleep, not of the shell, so the next check holds only if the kill
    // reached the whole group.
    const auto pid = std::stoi(test_support::read_file(pid_file));
    EXPECT_TRUE(test_support::process_ended(pid));
}

TEST(RunSystemctl, AToolThatCannotStartIsAnIoError) {
    test_support::StubTools tools;  // no systemctl in it
    cmd::ProcessRunner runner(tools.path());
    auto out = run_systemctl(runner, {"show"}, 15s);
    ASSERT_FALSE(out);
    // Io stands for a tool that never ran, in contrast to one that ran and failed. The reason at
    // the end of the message comes from the system, so only its start is compared.
    EXPECT_EQ(out.error().kind(), ServiceErrorKind::Io);
    EXPECT_TRUE(out.error().message().starts_with("systemd I/O failed: ")) << out.error().message();
}

}  // namespace
}  // namespace quorvane::services
