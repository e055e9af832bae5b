#include "core/terminal/shell_command.hpp"

#include "core/command/tool.hpp"

#include <sys/stat.h>

namespace quorvane::terminal {
namespace {

constexpr char kBash[] = "/bin/bash";
constexpr char kSh[] = "/bin/sh";
// Runs inside the sandbox, so only once bubblewrap has made every mount; the program and its
// arguments come as $0 and $@, never as script text. The report's descriptor is closed for it.
constexpr char kReportThenRun[] = "printf 'sandbox ready\\n' >&3 && exec \"$0\" \"$@\" 3>&-";

bool is_bash(const std::string& shell) {
    return shell.size() >= 5 && shell.ends_with("/bash");
}

}  // namespace

bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ShellCommand build_shell_command(const std::optional<payloads::UserResolvedPayload>& account,
                                 const FileProbe& probe) {
    std::string shell;
    if (account && probe(account->shell)) {
        shell = account->shell;
    } else {
        shell = probe(kBash) ? kBash : kSh;
    }

    ShellCommand command;
    if (account) {
        const auto& runuser = command::tool_info(command::Tool::Runuser);
        command.program =
            std::string(probe(std::string(runuser.path)) ? runuser.path : runuser.fallback);
        command.args = {"-u", account->username, "--", shell};
        command.working_directory = account->home_directory;
        command.variables = {{"HOME", account->home_directory},
                             {"USER", account->username},
                             {"LOGNAME", account->username}};
    } else {
        command.program = shell;
    }

    if (is_bash(shell)) {
        command.args.insert(command.args.end(), {"--noprofile", "--norc", "-i"});
        command.variables.emplace_back("PS1", "[\\u@\\h \\W]\\$ ");
    } else {
        command.args.emplace_back("-i");
        command.variables.emplace_back("PS1", "QUORVANE \\w \\$ ");
    }
    command.variables.emplace_back("TERM", "xterm-256color");
    command.variables.emplace_back("HISTFILE", "/dev/null");
    return command;
}

ShellCommand sandboxed_command(ShellCommand inner, const Sandbox& sandbox,
                               const std::vector<Cover>& covers) {
    ShellCommand outer;
    // Bubblewrap makes its tree a slave of the one it starts from, so that a mount made there
    // later would appear inside, uncovered. It starts instead from a mount namespace of its own
    // whose tree is private (in a user namespace mapping only this uid and gid onto
    // themselves): nothing mounted after the start reaches it. The daemon is not dumpable, so
    // its child could not write its own uid map; unshare is a program of its own, exec'd first.
    outer.program = sandbox.unshare_program;
    outer.args = {"--user",
                  "--map-current-user",
                  "--mount",
                  "--propagation",
                  "private",
                  "--",
                  sandbox.bwrap_program,
                  "--die-with-parent",
                  "--unshare-user",
                  "--unshare-pid",
                  "--dev-bind",
                  "/",
                  "/",
                  "--proc",
                  "/proc"};
    if (!sandbox.state_directory.empty()) {
        outer.args.insert(outer.args.end(), {"--tmpfs", sandbox.state_directory.string()});
    }
    for (const auto& cover : covers) {
        if (cover.path == sandbox.state_directory.string()) continue;
        if (cover.directory) {
            outer.args.insert(outer.args.end(), {"--tmpfs", cover.path});
        } else {
            outer.args.insert(outer.args.end(), {"--ro-bind", "/dev/null", cover.path});
        }
    }
    struct stat st {};
    if (!sandbox.root_helper_socket.empty() &&
        ::lstat(sandbox.root_helper_socket.c_str(), &st) == 0) {
        outer.args.insert(outer.args.end(),
                          {"--ro-bind", "/dev/null", sandbox.root_helper_socket.string()});
    }
    outer.args.insert(outer.args.end(), {"--", kSh, "-c", kReportThenRun, inner.program});
    outer.args.insert(outer.args.end(), inner.args.begin(), inner.args.end());
    outer.working_directory = std::move(inner.working_directory);
    outer.variables = std::move(inner.variables);
    outer.reports_setup = true;
    return outer;
}

}  // namespace quorvane::terminal
