#include "core/terminal/shell_command.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::terminal {
namespace {

using Strings = std::vector<std::string>;

FileProbe files(std::set<std::string> present) {
    return
        [present = std::move(present)](const std::string& path) { return present.contains(path); };
}

payloads::UserResolvedPayload account(std::string shell) {
    return {.username = "ann",
            .uid = 1000,
            .gid = 1000,
            .home_directory = "/home/ann",
            .shell = std::move(shell)};
}

std::string variable(const ShellCommand& command, const std::string& name) {
    for (const auto& [n, v] : command.variables) {
        if (n == name) return v;
    }
    return "<unset>";
}

TEST(BuildShellCommand, ProgramsArgumentsAndPrompt) {
    const std::set<std::string> all{"/bin/bash", "/usr/bin/zsh", "/usr/sbin/runuser",
                                    "/usr/bin/runuser"};
    const struct {
        const char* name;
        std::optional<payloads::UserResolvedPayload> account;
        std::set<std::string> present;
        std::string program;
        Strings args;
        std::string prompt;
    } cases[] = {
        {"login user with bash",
         account("/bin/bash"),
         all,
         "/usr/sbin/runuser",
         {"-u", "ann", "--", "/bin/bash", "--noprofile", "--norc", "-i"},
         "[\\u@\\h \\W]\\$ "},
        {"login user with zsh",
         account("/usr/bin/zsh"),
         all,
         "/usr/sbin/runuser",
         {"-u", "ann", "--", "/usr/bin/zsh", "-i"},
         "QUORVANE \\w \\$ "},
        {"login shell missing",
         account("/opt/gone/fish"),
         all,
         "/usr/sbin/runuser",
         {"-u", "ann", "--", "/bin/bash", "--noprofile", "--norc", "-i"},
         "[\\u@\\h \\W]\\$ "},
        {"no bash either",
         account("/opt/gone/fish"),
         {"/usr/sbin/runuser"},
         "/usr/sbin/runuser",
         {"-u", "ann", "--", "/bin/sh", "-i"},
         "QUORVANE \\w \\$ "},
        {"runuser only in /usr/bin",
         account("/bin/bash"),
         {"/bin/bash"},
         "/usr/bin/runuser",
         {"-u", "ann", "--", "/bin/bash", "--noprofile", "--norc", "-i"},
         "[\\u@\\h \\W]\\$ "},
        {"no account",
         std::nullopt,
         all,
         "/bin/bash",
         {"--noprofile", "--norc", "-i"},
         "[\\u@\\h \\W]\\$ "},
        {"no account, no bash", std::nullopt, {}, "/bin/sh", {"-i"}, "QUORVANE \\w \\$ "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto command = build_shell_command(c.account, files(c.present));
        EXPECT_EQ(command.program, c.program);
        EXPECT_EQ(command.args, c.args);
        EXPECT_EQ(variable(command, "PS1"), c.prompt);
        EXPECT_EQ(variable(command, "TERM"), "xterm-256color");
        EXPECT_EQ(variable(command, "HISTFILE"), "/dev/null");
        EXPECT_EQ(variable(command, "HOME"), c.account ? "/home/ann" : "<unset>");
        EXPECT_EQ(variable(command, "LOGNAME"), c.account ? "ann" : "<unset>");
        EXPECT_EQ(command.working_directory,
                  c.account ? std::optional<std::string>("/home/ann") : std::nullopt);
        EXPECT_FALSE(command.reports_setup);
    }
}

TEST(SandboxedCommand, CoversTheStateDirectoryItsOtherWaysAndAnExistingSocketOnly) {
    test_support::TempDir dir;
    const auto inner = build_shell_command(std::nullopt, files({"/bin/bash"}));
    // Bubblewrap starts from a private mount namespace of its own.
    const Strings head{"--user",
                       "--map-current-user",
                       "--mount",
                       "--propagation",
                       "private",
                       "--",
                       "/usr/bin/bwrap",
                       "--die-with-parent",
                       "--unshare-user",
                       "--unshare-pid",
                       "--dev-bind",
                       "/",
                       "/",
                       "--proc",
                       "/proc",
                       "--tmpfs",
                       (dir / "state").string()};
    // The report comes from inside the sandbox; the shell's path and arguments are never part
    // of the script.
    const Strings tail{"--",        "/bin/sh",
                       "-c",        "printf 'sandbox ready\\n' >&3 && exec \"$0\" \"$@\" 3>&-",
                       "/bin/bash", "--noprofile",
                       "--norc",    "-i"};

    auto absent = sandboxed_command(
        inner, Sandbox{.state_directory = dir / "state", .root_helper_socket = dir / "sock"});
    Strings want = head;
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(absent.program, "/usr/bin/unshare");
    EXPECT_EQ(absent.args, want);
    EXPECT_TRUE(absent.reports_setup);
    EXPECT_EQ(absent.variables, inner.variables);

    test_support::write_file(dir / "sock", "");
    auto present = sandboxed_command(
        inner, Sandbox{.state_directory = dir / "state", .root_helper_socket = dir / "sock"});
    want = head;
    want.insert(want.end(), {"--ro-bind", "/dev/null", (dir / "sock").string()});
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(present.args, want);

    // Directories get an empty tmpfs, anything else /dev/null; the state directory's own path
    // is covered once.
    auto covered = sandboxed_command(
        inner, Sandbox{.state_directory = dir / "state", .root_helper_socket = dir / "absent"},
        {{"/mnt/alias", true}, {(dir / "state").string(), true}, {"/srv/cred", false}});
    want = head;
    want.insert(want.end(), {"--tmpfs", "/mnt/alias", "--ro-bind", "/dev/null", "/srv/cred"});
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(covered.args, want);
}

}  // namespace
}  // namespace quorvane::terminal
