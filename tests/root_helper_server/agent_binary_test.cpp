// The agent executable's subcommand "root-helper" runs the helper's start-up: run by hand, it
// ends with the first check that fails and status 1.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/test_support.hpp"

namespace quorvane::root_helper {
namespace {

TEST(AgentBinary, RootHelperOutsideSocketActivationEndsWithItsReport) {
    test_support::TempDir dir;
    const auto config = dir / "agent.toml";
    test_support::write_file(config, "state_directory = \"" + (dir / "state").string() + "\"\n");
    const auto err_path = dir / "stderr";

    // Which check fails first depends on the machine: root, then the account, then the socket.
    std::string want;
    if (::geteuid() != 0) {
        want = "Error: root helper must run as root\n";
    } else if (::getpwnam("quorvane-agent") == nullptr) {
        want = "Error: quorvane-agent account could not be resolved\n";
    } else {
        want = "Error: root helper requires its systemd-activated local socket\n";
    }

    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_PID");
        ::execl(QUORVANE_AGENT_BINARY, QUORVANE_AGENT_BINARY, "--config", config.c_str(),
                "root-helper", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(test_support::read_file(err_path), want);
}

}  // namespace
}  // namespace quorvane::root_helper
