/*
 * Exercises the command helpers with real child processes. Each test writes small shell scripts
 * under the names of the tools into a temporary directory, and a ProcessRunner pointed at that
 * directory starts them through a NetworkSystem. The tests then check how exit status, output
 * size, arguments, environment and time bounds become a result or a NetworkErrorKind. A script has
 * to be written before the helper is called, and a tool without one stands for a tool that is not
 * installed.
 */
#include "core/network/commands.hpp"

#include "core/command/process_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace quorvane::network {
namespace {

using command::Tool;

// Stub tools in a directory of their own, run by the real runner.
class StubTools {
public:
    // The script is started as a program of its own through its `#!/bin/sh` line, so the file
    // needs the execute bit that `owner_all` sets.
    void write(const std::string& name, const std::string& script) {
        const auto path = dir_ / name;
        test_support::write_file(path, "#!/bin/sh\n" + script);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

private:
    // Must stay declared above `runner`: members are initialised in declaration order, and the
    // initialiser of `runner` reads `dir_.path()`.
    test_support::TempDir dir_;

public:
    command::ProcessRunner runner{dir_.path()};
};

TEST(RunQueryCommand, ChecksTheStatusThenTheSize) {
    StubTools tools;
    NetworkSystem system{tools.runner};
    const std::string exact = std::to_string(kMaxQueryOutput);
    const std::string over = std::to_string(kMaxQueryOutput + 1);
    const struct {
        const char* name;
        std::string script;
        // Empty means success is expected, with exactly `kMaxQueryOutput` bytes of output.
        std::optional<NetworkErrorKind> error;
    } cases[] = {
        {"exactly the cap", "head -c " + exact + " /dev/zero\n", std::nullopt},
        {"one byte more", "head -c " + over + " /dev/zero\n", NetworkErrorKind::OutputTooLarge},
        {"failing and too large", "head -c " + over + " /dev/zero\nexit 3\n",
         NetworkErrorKind::CommandFailed},
        {"failing status", "exit 2\n", NetworkErrorKind::CommandFailed},
        {"killed by a signal", "kill -9 $$\n", NetworkErrorKind::CommandFailed},
    };
    // The cap is inclusive. The status is judged before the size: one byte too many is
    // OutputTooLarge when the stub exits 0, but CommandFailed when the same output is followed by
    // `exit 3`.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools.write("ip", c.script);
        auto out = run_query_command(system, Tool::Ip, {"-j"});
        if (!c.error) {
            ASSERT_TRUE(out) << out.error().message();
            EXPECT_EQ(out->size(), kMaxQueryOutput);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind(), *c.error);
        }
    }
}

TEST(RunQueryCommand, PassesArgumentsAndTheControlledEnvironment) {
    StubTools tools;
    NetworkSystem system{tools.runner};
    // Each value is printed with a `|` after it, so the empty third argument still shows, as `||`.
    // `read` succeeds only if standard input holds a line, which would add text to the output. The
    // closing `exit 0` keeps the failed `read` from becoming the status of the script.
    tools.write(
        "ss",
        "printf '%s|' \"$@\" \"$LANG\" \"$LC_ALL\"\nread line && echo stdin-had-data\nexit 0\n");
    auto out = run_query_command(system, Tool::Ss, {"-H", "a b", ""});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, "-H|a b||C|C|");
}

TEST(RunCommands, KeepTheStandardErrorDetailAndFailToStartAsIo) {
    StubTools tools;
    NetworkSystem system{tools.runner};
    // Writes 600 zeros, two spaces and a line feed to standard error, more than the 512 characters
    // that are kept.
    tools.write("nmcli", "printf '%0600d  \\n' 0 >&2\nexit 1\n");
    auto failed = run_control_command(system, Tool::Nmcli, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), NetworkErrorKind::CommandFailed);
    ASSERT_NE(failed.error().lower(), nullptr);
    // The detail is the first 512 characters, as far down as the helper keeps it.
    const auto* detail = failed.error().lower()->lower();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->message(), std::string(512, '0'));

    // No script named resolvectl or firewall-cmd exists yet, so these runs fail at the start, not
    // with a status.
    auto missing = run_control_command(system, Tool::Resolvectl, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), NetworkErrorKind::Io);
    auto missing_query = run_query_command(system, Tool::FirewallCmd, {"--state"});
    ASSERT_FALSE(missing_query);
    EXPECT_EQ(missing_query.error().kind(), NetworkErrorKind::Io);

    tools.write("resolvectl", "echo changed\n");
    EXPECT_TRUE(run_control_command(system, Tool::Resolvectl, {"revert", "--", "eth0"}));
}

TEST(RunCommands, AStuckToolIsKilledAtItsBound) {
    StubTools tools;
    // A short bound injected; the stub would otherwise sleep far past the test's own limit.
    NetworkSystem system{tools.runner};
    system.bounds = {.query = std::chrono::milliseconds(200),
                     .change = std::chrono::milliseconds(200)};
    // `exec` replaces the shell with `sleep`, so the process that is killed is the sleeping one.
    // Otherwise `sleep` could live on as a child of the killed shell.
    tools.write("firewall-cmd", "exec sleep 600\n");
    auto query = run_query_command(system, Tool::FirewallCmd, {"--state"});
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().kind(), NetworkErrorKind::CommandFailed);
    auto change = run_control_command(system, Tool::FirewallCmd, {"--reload"});
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().kind(), NetworkErrorKind::CommandFailed);
}

}  // namespace
}  // namespace quorvane::network
