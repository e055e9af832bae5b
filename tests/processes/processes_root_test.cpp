// Processes of other accounts, and a pid that changes hands. Needs root: children drop to
// another uid, the account table is replaced in a mount namespace of this test process, and a
// PID namespace lets the test choose the next pid.

#include "core/command/process_runner.hpp"
#include "core/processes/processes.hpp"
#include "core/processes/start_time.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_support.hpp"
#include "support/pid_namespace.hpp"
#include "support/test_support.hpp"

namespace quorvane::processes {
namespace {

using payloads::ProcessAction;
using payloads::ProcessRecordPayload;

constexpr uid_t kOtherUid = 4242;
// Longer than the eight characters plain `ps -o user` shows.
constexpr std::string_view kLongAccount = "quorvane-agent-long-account";

std::string sleep_path() {
    return std::filesystem::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep";
}

class ProcessesRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    }
};

// This test process gets a mount namespace of its own with an account table that also names
// kOtherUid; the real /etc/passwd is untouched.
bool bind_account_table(const test_support::TempDir& dir) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const auto passwd = dir / "passwd";
    std::filesystem::copy_file("/etc/passwd", passwd);
    std::ofstream(passwd, std::ios::app)
        << kLongAccount << ":x:" << kOtherUid << ":" << kOtherUid << "::/:/bin/false\n";
    return ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
}

TEST_F(ProcessesRootTest, ListsAndSignalsAnotherAccountsProcessWithItsFullName) {
    test_support::TempDir dir;
    ASSERT_TRUE(bind_account_table(dir));
    Child other({sleep_path(), "1000"}, {.ignore_sigterm = false, .uid = kOtherUid});

    command::ProcessRunner runner;
    auto listing = list_processes(runner);
    ASSERT_TRUE(listing) << listing.error().message();
    const auto it = std::ranges::find(listing->processes, static_cast<std::uint32_t>(other.pid()),
                                      &ProcessRecordPayload::pid);
    ASSERT_NE(it, listing->processes.end());
    EXPECT_EQ(it->user, kLongAccount);
    EXPECT_EQ(it->start_time_ticks, kernel_start_time(other.pid()));

    auto done = control_process(runner, it->pid, it->start_time_ticks, ProcessAction::Terminate);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(other.wait_signal(), SIGTERM);
}

// Exit codes of the namespace's first process, which does the work the test checks.
enum Step : int {
    Passed = 0,
    FirstChild = test_support::kPidNamespaceUnavailable + 1,
    PidNotReused,
    ControlNotRefused,
    WrongSignal,
};

// Runs as pid 1 of a fresh PID namespace: a process is started and ended, its pid is handed to
// a new process, and a control naming the old one must leave the new one alone.
int reuse_pid_in_namespace() {
    std::optional<Child> first;
    first.emplace(std::vector<std::string>{sleep_path(), "1000"});
    const pid_t pid = first->pid();
    const auto old_start = read_start_time_ticks(static_cast<std::uint32_t>(pid));
    if (!old_start) return FirstChild;
    first.reset();  // killed and reaped

    // The new process must start in a later clock tick than the old one; each try that lands in
    // the same tick is ended and the pid handed out again.
    std::optional<Child> second;
    for (int attempt = 0; attempt < 100'000; ++attempt) {
        if (!test_support::set_next_pid(pid)) return PidNotReused;
        second.emplace(std::vector<std::string>{sleep_path(), "1000"});
        if (second->pid() != pid) return PidNotReused;
        const auto start = read_start_time_ticks(static_cast<std::uint32_t>(pid));
        if (start && *start != *old_start) break;
        second.reset();
    }
    if (!second) return PidNotReused;

    command::ProcessRunner runner;
    auto refused =
        control_process(runner, static_cast<std::uint32_t>(pid), *old_start, ProcessAction::Kill);
    if (refused || refused.error() != ProcessErrorKind::IdentityMismatch) return ControlNotRefused;
    ::kill(pid, SIGTERM);
    return second->wait_signal() == SIGTERM ? Passed : WrongSignal;
}

TEST_F(ProcessesRootTest, AReusedPidIsAnotherProcess) {
    EXPECT_EQ(test_support::in_pid_namespace(reuse_pid_in_namespace), Passed);
}

}  // namespace
}  // namespace quorvane::processes
