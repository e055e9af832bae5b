// Runs cron entries at once through the real runuser, as root and as an account made with
// useradd, and finds what they leave running in a real cgroup. The whole binary runs in a private
// mount namespace with a copy of /etc bound over the real one, so the account never reaches the
// machine.

#include "core/root_helper_server/helper_state.hpp"
#include "core/schedules/control.hpp"
#include "core/schedules/cron_scan.hpp"
#include "core/schedules/started_jobs.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "schedule_support.hpp"
#include "support/eventually.hpp"
#include "support/private_etc.hpp"

namespace quorvane::schedules {
namespace {

// Requests name only the members their action uses; the others stay absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using test_support::ScheduleRoot;

constexpr const char* kUser = "qsched-runner";

std::string entry_id(ScheduleRoot& root, std::string_view command) {
    auto scan = scan_cron_entries(*root.system);
    EXPECT_TRUE(scan);
    for (const auto& entry : scan->entries) {
        if (entry.task.command == command) return entry.task.id;
    }
    return {};
}

payloads::ScheduleControlPayload run_now(std::string id) {
    return {.action = payloads::ScheduleAction::RunNow, .id = std::move(id), .enabled = false};
}

class RunNowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        root.runner->systemctl.on(command::Tool::Systemctl,
                                  {"list-unit-files", "--type=timer", "--no-legend", "--no-pager"},
                                  std::string{});
        // Open to the account, which writes its proof here.
        std::filesystem::permissions(root.dir.path(), std::filesystem::perms(0777));
    }
    ScheduleRoot root;
};

TEST_F(RunNowTest, RunsAsTheEntrysUserAndWaitsForTheCommand) {
    const auto proof = root.dir / "proof";
    const std::string command = "sleep 0.2; id -un > " + proof.string();
    root.write("/etc/crontab", "0 1 * * * " + std::string(kUser) + " " + command + "\n");
    root.write("/var/spool/cron/crontabs/root", "0 1 * * * exit 1\n", 0600);
    auto answer = control_schedule(*root.system, run_now(entry_id(root, command)));
    ASSERT_TRUE(answer) << answer.error().message();
    // The answer came after the command had finished.
    EXPECT_EQ(test_support::read_file(proof), std::string(kUser) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(proof.c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0U);

    auto failed = control_schedule(*root.system, run_now(entry_id(root, "exit 1")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ScheduleErrorKind::CommandFailed);
}

// A "%" in a created command reaches the command run at once, as it reaches cron's run: the
// line holds it escaped, the listing and the run do not.
TEST_F(RunNowTest, RunsACreatedCommandWithPercentSignsWhole) {
    const auto proof = root.dir / "fifty";
    const std::string command = "printf '%s\\n' 50% > " + proof.string();
    auto created = control_schedule(*root.system, {.action = payloads::ScheduleAction::Create,
                                                   .kind = payloads::ScheduleKind::Cron,
                                                   .name = "Fifty",
                                                   .schedule = "@daily",
                                                   .command = command,
                                                   .user = kUser,
                                                   .enabled = true});
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_TRUE(test_support::read_file(root.at(kManagedCronFile))
                    .ends_with("printf '\\%s\\n' 50\\% > " + proof.string() + "\n"));
    const std::string id = entry_id(root, command);
    ASSERT_FALSE(id.empty());
    auto ran = control_schedule(*root.system, run_now(id));
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(test_support::read_file(proof), "50%\n");
}

void open_gate(const std::filesystem::path& gate, std::string_view line) {
    const int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
}

TEST_F(RunNowTest, ABackgroundJobNeitherHoldsTheAnswerNorEndsWithTheHelper) {
    // The job waits in the background for a line on a FIFO, then writes it down.
    const auto gate = root.dir / "gate";
    const auto proof = root.dir / "background-proof";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(gate.c_str(), 0666), 0);
    const std::string command =
        "(read line < " + gate.string() + "; echo \"$line\" > " + proof.string() + ") &";
    root.write("/etc/crontab", "0 1 * * * " + std::string(kUser) + " " + command + "\n");
    auto state = root_helper_server::make_root_helper_state();
    state->schedules = root.system;
    const root_helper_server::ConnectionLimit connections{1};
    EXPECT_TRUE(root_helper_server::may_end(connections, *state, root_helper_server::Clock::now()));

    // A run that waited for the job's end would never answer: after a while this opens the gate
    // itself, and the job's line then shows that the answer came after the job.
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return answered; })) {
            lock.unlock();
            open_gate(gate, "late\n");
        }
    });
    auto answer = control_schedule(*root.system, run_now(entry_id(root, command)));
    {
        std::lock_guard lock(mutex);
        answered = true;
    }
    changed.notify_all();
    watchdog.join();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_FALSE(std::filesystem::exists(proof));

    // While the job runs the helper does not end on its own; the job is not cut short.
    EXPECT_FALSE(
        root_helper_server::may_end(connections, *state, root_helper_server::Clock::now()));
    open_gate(gate, "released\n");
    EXPECT_TRUE(test_support::eventually([&] { return std::filesystem::exists(proof); },
                                         std::chrono::seconds(20)));
    EXPECT_TRUE(test_support::eventually(
        [&] {
            return root_helper_server::may_end(connections, *state,
                                               root_helper_server::Clock::now());
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(test_support::read_file(proof), "released\n");
}

// A writable cgroup2 hierarchy: /sys/fs/cgroup itself, or its "unified" part beside v1.
std::filesystem::path cgroup2_mount() {
    for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        if (std::filesystem::exists(std::filesystem::path(mount) / "cgroup.controllers")) {
            return mount;
        }
    }
    return {};
}

TEST(StartedJobsCgroup, AnyOtherProcessOfTheOwnCgroupHolds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const auto mount = cgroup2_mount();
    if (mount.empty()) GTEST_SKIP() << "no cgroup2 hierarchy";
    const auto cgroup = mount / ("qsched-" + std::to_string(::getpid()) + ".service");
    if (::mkdir(cgroup.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make a cgroup";
    StartedJobs jobs(cgroup / "cgroup.procs");
    EXPECT_FALSE(jobs.holds_processes());

    pid_t child = -1;
    const char* argv[] = {"sleep", "1000", nullptr};
    ASSERT_EQ(
        ::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
        0);
    test_support::write_file(cgroup / "cgroup.procs", std::to_string(child));
    EXPECT_TRUE(jobs.holds_processes());
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(jobs.holds_processes());
    ::rmdir(cgroup.c_str());
}

// The private namespace and the account, made before any test runs; the copy of /etc is
// removed afterwards.
std::string etc_copy_directory;

bool make_private_account() {
    if (::geteuid() != 0) return true;  // the tests skip themselves
    char pattern[] = "/tmp/qsched-etc-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    etc_copy_directory = pattern;
    if (test_support::enter_private_etc(pattern)) return false;
    const std::string add = std::string("useradd --no-create-home --shell /bin/sh ") + kUser;
    return std::system(add.c_str()) == 0;
}

}  // namespace
}  // namespace quorvane::schedules

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests makes no account.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    namespace s = quorvane::schedules;
    if (!s::make_private_account()) {
        std::fprintf(stderr, "cannot make the private /etc\n");
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    if (!s::etc_copy_directory.empty()) {
        ::umount2("/etc", MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(s::etc_copy_directory, ignored);
    }
    return status;
}
