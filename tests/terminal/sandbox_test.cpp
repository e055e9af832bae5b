// The daemon's shells inside bubblewrap: what they can reach, and that none runs without it.

#include "core/terminal/session_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "session_support.hpp"
#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::terminal {
namespace {

using test::kOwner;

int listen_at(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SandboxedSession, SeesNeitherTheStateDirectoryNorTheSocketNorTheDaemon) {
    if (!is_file("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed";
    test_support::TempDir dir;
    const auto state = dir / "state";
    std::filesystem::create_directory(state);
    test_support::write_file(state / "credentials.json", "secret");
    const auto socket = dir / "helper.sock";
    const int listener = listen_at(socket);
    ASSERT_GE(listener, 0);

    auto clock = std::make_shared<test::StepClock>();
    auto setup = test::test_setup(clock);
    setup.sandbox = Sandbox{.state_directory = state, .root_helper_socket = socket};
    TerminalSessionTable table(setup);
    auto id = open_session(table, kOwner, 80, 24);
    ASSERT_TRUE(id) << id.error().message();

    const std::string probe = fmt::format(
        "echo UID=$(id -u) FILES=$(ls -A {} | wc -l); "
        "test -e /proc/{} && echo DAEMON-VISIBLE || echo DAEMON-HIDDEN; "
        "/usr/bin/python3 -c 'import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "try:\n s.connect(sys.argv[1]); print(\"SOCKET-CONNECTED\")\n"
        "except OSError: print(\"SOCKET-REFUSED\")' {}; echo END''MARK\n",
        state.string(), ::getpid(), socket.string());
    test::type(table, *id, probe);
    std::uint64_t cursor = 0;
    const auto seen = test::read_until(table, *id, "ENDMARK", cursor);
    EXPECT_NE(seen.find(fmt::format("UID={} FILES=0", ::getuid())), std::string::npos) << seen;
    EXPECT_NE(seen.find("DAEMON-HIDDEN"), std::string::npos) << seen;
    EXPECT_NE(seen.find("SOCKET-REFUSED"), std::string::npos) << seen;
    // Outside, both are where they were.
    EXPECT_EQ(test_support::read_file(state / "credentials.json"), "secret");

    const auto pid = session_child_pid(table, *id);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(close_session(table, kOwner, *id, std::nullopt));
    EXPECT_EQ(test::session_members(*pid, true), std::vector<pid_t>{});
    ::close(listener);
}

// Opens and closes sandboxed sessions at once, some a little later, while bubblewrap may still
// be setting up its sandbox: the number of closes that left a process of the session behind.
int sessions_left_behind(const std::filesystem::path& state) {
    static constexpr std::uint8_t kLine[] = "echo typed\n";
    auto clock = std::make_shared<test::StepClock>();
    auto setup = test::test_setup(clock);
    setup.sandbox = Sandbox{.state_directory = state, .root_helper_socket = state / "none.sock"};
    TerminalSessionTable table(setup);
    int left = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto id = open_session(table, kOwner, 80, 24);
        if (!id) return 100;
        const auto pid = session_child_pid(table, *id);
        if (!pid) return 100;
        // As a client does: a line typed, the output read, then the close.
        if (!write_input(table, kOwner, *id, std::span<const std::uint8_t>(kLine, sizeof kLine - 1),
                         std::nullopt) ||
            !read_output(table, kOwner, *id, 0, std::nullopt)) {
            return 100;
        }
        // Paces the close: most come a few milliseconds after the output, at varying points of
        // the sandbox's setup.
        if (attempt % 4 != 0) std::this_thread::sleep_for(std::chrono::milliseconds(attempt % 8));
        if (!close_session(table, kOwner, *id, std::nullopt)) return 100;
        const auto members = test::session_members(*pid, true);
        for (pid_t member : members) ::kill(member, SIGKILL);
        if (!members.empty()) ++left;
    }
    return left;
}

// The sandbox's first process ignores the hangup and must not outlive its wrapper, however early
// the close comes; as an unprivileged account, as the daemon runs it (bubblewrap then makes a
// user namespace too, and takes longer to set up).
TEST(SandboxedSession, ClosedAtOnceLeavesNothingOfTheSandbox) {
    if (!is_file("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed";
    test_support::TempDir dir;
    const auto state = dir / "state";
    std::filesystem::create_directory(state);
    if (::geteuid() != 0) {
        EXPECT_EQ(sessions_left_behind(state), 0);
        return;
    }
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(state, std::filesystem::perms::all);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(101);
        }
        ::_exit(sessions_left_behind(state));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closes that left the sandbox running (of 100)";
}

// The open waits for the report from inside the sandbox, which comes only once every mount is
// made: a cover that bubblewrap cannot make (nothing can be made in a procfs) refuses the open,
// and the program never runs.
TEST(SandboxedSession, ACoverThatCannotBeMadeStartsNothing) {
    if (!is_file("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed";
    test_support::TempDir dir;
    const auto state = dir / "state";
    std::filesystem::create_directory(state);
    const auto mark = dir / "ran";
    ShellCommand leaves_a_mark;
    leaves_a_mark.program = "/usr/bin/touch";
    leaves_a_mark.args = {mark.string()};
    const Sandbox sandbox{.state_directory = state, .root_helper_socket = dir / "absent.sock"};
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));

    const auto refused = spawn_session(
        table, kOwner, 80, 24,
        sandboxed_command(leaves_a_mark, sandbox, {{"/proc/self/nothing/here", true}}),
        std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "pseudo-terminal failed: the sandbox could not be set up");
    EXPECT_TRUE(table.sessions.empty());
    EXPECT_FALSE(std::filesystem::exists(mark));

    // The same program under covers that can be made runs.
    const auto opened = spawn_session(
        table, kOwner, 80, 24,
        sandboxed_command(leaves_a_mark, sandbox, {{(dir / "elsewhere").string(), true}}),
        std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(test_support::eventually([&] { return std::filesystem::exists(mark); },
                                         std::chrono::seconds(10)));
}

TEST(SandboxedSession, WithoutBubblewrapNoShellStarts) {
    test_support::TempDir dir;
    auto clock = std::make_shared<test::StepClock>();
    auto setup = test::test_setup(clock);
    setup.sandbox = Sandbox{.bwrap_program = (dir / "bwrap").string(),
                            .state_directory = dir.path(),
                            .root_helper_socket = dir / "absent.sock"};
    TerminalSessionTable table(setup);
    auto id = open_session(table, kOwner, 80, 24);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), TerminalErrorKind::Pty);
    EXPECT_TRUE(table.sessions.empty());
}

}  // namespace
}  // namespace quorvane::terminal
