// Closing a session whose shell has already exited and been collected, after its pid has gone to
// a new process that leads a session of its own. Needs root: a PID namespace lets the test hand
// the pid out again.

#include "core/terminal/session_table.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "session_support.hpp"
#include "support/eventually.hpp"
#include "support/pid_namespace.hpp"

namespace quorvane::terminal {
namespace {

using namespace std::chrono_literals;
using test::kOwner;

// Exit codes of the namespace's first process, which does the work the test checks.
enum Step : int {
    Passed = 0,
    NotOpened = test_support::kPidNamespaceUnavailable + 1,
    NotCollected,
    PidNotReused,
    NotClosed,
    LeaderLost,
    MemberHungUp,
    WrongEnd,
};

// Between fork and exit of the new session's processes only async-signal-safe calls: the
// session table's reader thread runs in the forking process.
[[noreturn]] void lead_session_with_one_member(int ready) {
    if (::setsid() < 0) ::_exit(101);
    const pid_t member = ::fork();
    if (member == 0) {
        for (;;) ::pause();
    }
    static_cast<void>(::write(ready, &member, sizeof member));
    int status = 0;
    while (::waitpid(member, &status, 0) < 0 && errno == EINTR) {
    }
    // The signal that ended the member, as the leader's exit code.
    ::_exit(WIFSIGNALED(status) ? WTERMSIG(status) : 100);
}

int close_after_the_pid_changed_hands() {
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    ShellCommand quick;
    quick.program = "/bin/sh";
    quick.args = {"-c", "exit 0"};
    const auto id = spawn_session(table, kOwner, 80, 24, quick, std::nullopt);
    if (!id) return NotOpened;
    const auto shell = session_child_pid(table, *id);
    if (!shell) return NotOpened;
    // Reads poll the shell; the one that finds it exited collects it and frees its pid.
    bool read_ok = true;
    (void)test_support::eventually(
        [&] {
            if (!test::process_exists(*shell)) return true;
            read_ok = static_cast<bool>(read_output(table, kOwner, *id, 0, std::nullopt));
            return !read_ok;
        },
        20s);
    if (!read_ok || test::process_exists(*shell)) return NotCollected;

    std::array<int, 2> ready{-1, -1};
    if (::pipe(ready.data()) != 0 || !test_support::set_next_pid(*shell)) return PidNotReused;
    const pid_t leader = ::fork();
    if (leader == 0) lead_session_with_one_member(ready[1]);
    ::close(ready[1]);
    pid_t member = 0;
    const bool started = ::read(ready[0], &member, sizeof member) == sizeof member;
    ::close(ready[0]);
    if (leader != *shell || !started) return PidNotReused;

    if (!close_session(table, kOwner, *id, std::nullopt)) return NotClosed;
    // Pending signals are delivered lowest first: a hangup the close sent ends the member before
    // this does.
    ::kill(member, SIGTERM);
    int status = 0;
    if (::waitpid(leader, &status, 0) != leader || !WIFEXITED(status)) return LeaderLost;
    if (WEXITSTATUS(status) == SIGHUP) return MemberHungUp;
    return WEXITSTATUS(status) == SIGTERM ? Passed : WrongEnd;
}

TEST(ReapedShell, ClosingSignalsNothingThatNowHoldsItsPid) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_EQ(test_support::in_pid_namespace(close_after_the_pid_changed_hands), Passed);
}

}  // namespace
}  // namespace quorvane::terminal
