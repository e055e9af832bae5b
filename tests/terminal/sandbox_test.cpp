// The daemon's shells inside bubblewrap: what they can reach, and that none runs without it.

#include "core/terminal/session_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "session_support.hpp"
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
