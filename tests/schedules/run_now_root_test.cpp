// Runs cron entries at once through the real runuser, as root and as an account made with
// useradd. The whole binary runs in a private mount namespace with a copy of /etc bound over the
// real one, so the account never reaches the machine.

#include "core/schedules/control.hpp"
#include "core/schedules/cron_scan.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "schedule_support.hpp"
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

TEST_F(RunNowTest, AnEndlessTaskIsKilledAtItsLimit) {
    ScheduleRoot bounded({.query = std::chrono::milliseconds(60'000),
                          .status = std::chrono::milliseconds(60'000),
                          .run_now = std::chrono::milliseconds(300)});
    bounded.runner->systemctl.on(command::Tool::Systemctl,
                                 {"list-unit-files", "--type=timer", "--no-legend", "--no-pager"},
                                 std::string{});
    bounded.write("/etc/crontab", "0 1 * * * root sleep 1000\n");
    auto answer = control_schedule(*bounded.system, run_now(entry_id(bounded, "sleep 1000")));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), ScheduleErrorKind::CommandFailed);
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
