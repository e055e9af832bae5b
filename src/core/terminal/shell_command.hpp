#pragma once

#include "core/payloads/users_records.hpp"
#include "core/terminal/state_cover.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::terminal {

// What a session starts on its terminal: a program by absolute path with its arguments (never
// through a shell's command line), an optional working directory and the variables set on top
// of the opening process's environment.
struct ShellCommand {
    std::string program;
    std::vector<std::string> args;  // argv[1..]
    std::optional<std::string> working_directory;
    std::vector<std::pair<std::string, std::string>> variables;
    // The program writes kSandboxReady to descriptor 3 once its sandbox is set up, from inside
    // it and before the shell starts; the open waits for that report and fails without it.
    bool reports_setup = false;
};

inline constexpr std::string_view kSandboxReady = "sandbox ready\n";

// Whether a path names an existing regular file once links are followed. Tests inject their own.
using FileProbe = std::function<bool(const std::string& path)>;
bool is_file(const std::string& path);

// The shell of a session. With an account: its login shell under runuser as that account,
// starting in its home directory with HOME, USER and LOGNAME set. Without: /bin/bash (or
// /bin/sh) run directly; the running account's own login shell is never consulted.
ShellCommand build_shell_command(const std::optional<payloads::UserResolvedPayload>& account,
                                 const FileProbe& probe = is_file);

// Where a daemon-side shell must not reach.
struct Sandbox {
    std::string bwrap_program = "/usr/bin/bwrap";
    // util-linux's, which makes the private mount namespace bubblewrap starts from.
    std::string unshare_program = "/usr/bin/unshare";
    std::filesystem::path state_directory;     // covered by an empty tmpfs
    std::filesystem::path root_helper_socket;  // covered by /dev/null when it exists
    // Where the other ways to the state directory are read from (state_directory_covers).
    std::filesystem::path mount_table = "/proc/self/mountinfo";
};

// `inner` inside bubblewrap: the host's tree as it is at the start, but an empty tmpfs over the
// state directory and over each directory of `covers`, /dev/null over each other path of
// `covers` and over the helper's socket (only when it exists: the cover must not make one), its
// own user and PID namespaces with their own /proc, ended with the opening thread. The tree is
// private: a mount made outside after the start does not appear in it. The controlling terminal
// is kept (no new session), so job control works inside. A fixed /bin/sh line inside the
// sandbox reports that it is set up, then runs `inner` in its place.
ShellCommand sandboxed_command(ShellCommand inner, const Sandbox& sandbox,
                               const std::vector<Cover>& covers = {});

}  // namespace quorvane::terminal
