// A login user's shell through runuser, as the root helper opens it, with the account made by
// useradd in a private copy of /etc.

#include "core/terminal/session_table.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session_support.hpp"
#include "support/private_etc.hpp"
#include "support/test_support.hpp"

namespace quorvane::terminal {
namespace {

using test::kOwner;

// Skips unless run as root, which entering the private /etc and adding the account depend on.
TEST(LoginUserSession, RunsAsTheUserInItsHomeAndLeavesNothingBehind) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    test_support::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    if (auto why = test_support::enter_private_etc(dir.path())) GTEST_SKIP() << *why;
    const auto homes = dir / "home";
    std::filesystem::create_directory(homes);
    ::chmod(homes.c_str(), 0755);
    const auto uid = test_support::add_user("qv-ann", "/bin/bash", homes);
    ASSERT_TRUE(uid);
    const payloads::UserResolvedPayload account{.username = "qv-ann",
                                                .uid = *uid,
                                                .gid = *uid,
                                                .home_directory = (homes / "qv-ann").string(),
                                                .shell = "/bin/bash"};

    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    const auto command = build_shell_command(account);
    // The command must start by naming the user to runuser with -u.
    ASSERT_EQ(command.args.front(), "-u");
    auto id = spawn_session(table, kOwner, 80, 24, command, "qv-ann");
    ASSERT_TRUE(id) << id.error().message();

    std::uint64_t cursor = 0;
    // The shell joins END''MARK into ENDMARK, so the marker appears only in the output of echo and
    // not in the terminal's echo of the typed line. The background sleep gives the close a job to
    // clean up.
    test::type(table, *id, "sleep 1004 & echo WHO=$(id -un) AT=$PWD HOME=$HOME; echo END''MARK\n",
               kOwner, "qv-ann");
    const auto seen = test::read_until(table, *id, "ENDMARK", cursor, kOwner, "qv-ann");
    EXPECT_NE(
        seen.find("WHO=qv-ann AT=" + account.home_directory + " HOME=" + account.home_directory),
        std::string::npos)
        << seen;

    // Addressed without the user, the session is another's.
    EXPECT_EQ(read_output(table, kOwner, *id, 0, std::nullopt).error().kind(),
              TerminalErrorKind::OtherCredential);

    // Fetched while the session is open, because the check after the close looks for its members
    // by this pid.
    const auto pid = session_child_pid(table, *id);
    ASSERT_TRUE(pid);
    // Without this, an empty list after the close could just mean that the lookup never finds
    // anything.
    ASSERT_GE(test::session_members(*pid).size(), 2U);  // runuser and the user's bash at least
    ASSERT_TRUE(close_session(table, kOwner, *id, "qv-ann"));
    // Covers the background sleep as well as runuser and bash.
    EXPECT_EQ(test::session_members(*pid, true), std::vector<pid_t>{});
}

}  // namespace
}  // namespace quorvane::terminal
