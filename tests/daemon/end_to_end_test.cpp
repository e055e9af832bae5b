// The built executable, run as a child with a configuration in a temporary directory; no case
// runs it without --config, so the machine's own configuration and state are never touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <regex>

#include "agent_process.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kBadLevel =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
    "\"debug\", \"trace\", or a number 0-5";

// A configuration whose state directory lies inside the test's directory.
TEST(EndToEnd, MissingConfigFile) {
    const Finished run = run_agent_binary({"--config", "/nonexistent/agent.toml", "doctor"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: config file does not exist: /nonexistent/agent.toml\n");
    EXPECT_EQ(run.out, "");
}

TEST(EndToEnd, DirectoryAsConfig) {
    TempDir dir;
    const Finished run = run_agent_binary({"--config", dir.path().string(), "doctor"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: failed to load " + dir.path().string() +
                           "\n\nCaused by:\n    config file is not a bounded regular file\n");
}

TEST(EndToEnd, UsageErrorAndVersion) {
    const Finished unknown = run_agent_binary({"--config", "/nonexistent/agent.toml", "bogus"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("Usage: quorvane-linux-agent"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");

    const Finished bare = run_agent_binary({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.err.find("Subcommands:"), std::string::npos);

    const Finished version = run_agent_binary({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorvane-linux-agent 1.0.0\n");
    EXPECT_EQ(version.err, "");
}

TEST(EndToEnd, StartUpFailuresEndWithStatusOne) {
    TempDir dir;
    const std::string config = write_agent_config(dir.path());
    const std::string bad_filter = (dir / "filter.toml").string();
    write_file(bad_filter,
               "state_directory = \"/s\"\nlog_filter = \"quorvane_linux_agent=loud\"\n");
    const std::string undecodable = (dir / "undecodable.toml").string();
    write_file(undecodable, "state_directory = \"/s\"\nport = \"many\"\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"relative state dir",
         {"--config", config, "doctor", "--state-dir", "relative"},
         "Error: invalid agent configuration\n\nCaused by:\n    config contains an invalid "
         "value\n"},
        {"bad log filter, root helper",
         {"--config", bad_filter, "root-helper"},
         std::string("Error: invalid log filter\n\nCaused by:\n    ") + kBadLevel + "\n"},
        {"undecodable file, user worker",
         {"--config", undecodable, "user-worker"},
         "Error: failed to load " + undecodable +
             "\n\nCaused by:\n    0: failed to decode config: TOML parse error at line 2, column "
             "8\n         |\n       2 | port = \"many\"\n         |        ^^^^^^\n       invalid "
             "type: string \"many\", expected u16\n    1: TOML parse error at line 2, column 8\n  "
             "       |\n       2 | port = \"many\"\n         |        ^^^^^^\n       invalid type: "
             "string \"many\", expected u16\n"},
        {"desktop session",
         {"--config", config, "desktop-session"},
         "Error: desktop sessions are disabled in this build\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = run_agent_binary(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// The daemon with the default transport mode: identity first, two events, then it waits for a
// termination signal and ends with "shutdown complete" and status 0.
TEST(EndToEnd, RunStopsOnTerminationSignals) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        TempDir dir;
        AgentProcess agent({"--config", write_agent_config(dir.path()), "run"});
        const std::string ready =
            agent.read_stderr_until(" WARN local transport is disabled in configuration\n");
        agent.send_signal(signal_number);
        const Finished run = agent.wait();
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string id = read_file(dir / "state" / "device-id");
        ASSERT_EQ(id.size(), 37U);
        EXPECT_EQ(run.err, " INFO agent initialized without a network listener device_id=" +
                               id.substr(0, 36) +
                               "\n WARN local transport is disabled in configuration\n INFO "
                               "shutdown complete\n");
        EXPECT_EQ(ready.find("shutdown complete"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "state").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700);
    }
}

TEST(EndToEnd, RunKeepsTheIdentityAndHonoursStateDirAndFilter) {
    TempDir dir;
    const auto state = dir / "override";
    {
        AgentProcess agent(
            {"--config", write_agent_config(dir.path()), "run", "--state-dir", state.string()});
        agent.read_stderr_until("local transport is disabled");
        agent.send_signal(SIGTERM);
        EXPECT_EQ(agent.wait().status, 0);
    }
    const std::string first = read_file(state / "device-id");
    EXPECT_FALSE(std::filesystem::exists(dir / "state"));

    // With "warn" only the warning is written, and the identity is the one created before.
    AgentProcess agent({"--config", write_agent_config(dir.path(), "log_filter = \"warn\"\n"),
                        "run", "--state-dir", state.string()});
    agent.read_stderr_until("local transport is disabled");
    agent.send_signal(SIGTERM);
    const Finished run = agent.wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, " WARN local transport is disabled in configuration\n");
    EXPECT_EQ(read_file(state / "device-id"), first);
}

TEST(EndToEnd, ColoursUnlessNoColorHoldsAValue) {
    TempDir dir;
    AgentProcess agent({"--config", write_agent_config(dir.path()), "run"}, {{"NO_COLOR", ""}});
    const std::string err = agent.read_stderr_until("local transport is disabled");
    agent.send_signal(SIGTERM);
    EXPECT_EQ(agent.wait().status, 0);
    EXPECT_EQ(err.rfind("\x1b[32m INFO\x1b[0m agent initialized without a network listener "
                        "\x1b[3mdevice_id\x1b[0m\x1b[2m=\x1b[0m",
                        0),
              0U)
        << err;
}

TEST(EndToEnd, RunFailsOnAnUnsafeStateDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "state");
    const Finished run = run_agent_binary({"--config", write_agent_config(dir.path()), "run"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Error: failed to initialize stable device identity\n\nCaused by:\n    state "
              "directory is not a safe directory\n");
}

}  // namespace
}  // namespace quorvane::daemon_test
