#include "core/terminal/pty.hpp"

#include "core/base/error.hpp"
#include "core/base/proc_stat.hpp"
#include "core/command/spawn_support.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvane::terminal {
namespace {

using command::environment_with;
using command::names_variable;
using command::pointers;

// The running account's home directory and login shell, for the fallbacks of the child.
struct OwnAccount {
    std::string home;
    std::string shell = "/bin/sh";
};

OwnAccount own_account() {
    OwnAccount out;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        if (found->pw_dir != nullptr) out.home = found->pw_dir;
        if (found->pw_shell != nullptr && *found->pw_shell != '\0') out.shell = found->pw_shell;
    }
    return out;
}

std::vector<std::string> child_environment(const ShellCommand& command, const OwnAccount& own) {
    // The agent's own logs are written without colours; the shell's programs keep theirs.
    std::vector<std::string> vars = environment_with(command.variables, {"NO_COLOR"});
    bool has_shell = false;
    for (const auto& v : vars) has_shell = has_shell || names_variable(v, "SHELL");
    if (!has_shell) vars.push_back("SHELL=" + own.shell);
    return vars;
}

std::string variable_of(const std::vector<std::string>& vars, std::string_view name) {
    for (const auto& v : vars) {
        if (names_variable(v, name)) return v.substr(name.size() + 1);
    }
    return {};
}

// A pipe whose ends sit at 10 or above, so that the child can place its descriptors 0 to 3
// without overwriting them.
bool high_pipe(Fd& read_end, Fd& write_end) {
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
    Fd low_read(fds[0]);
    Fd low_write(fds[1]);
    read_end = Fd(::fcntl(low_read.get(), F_DUPFD_CLOEXEC, 10));
    write_end = Fd(::fcntl(low_write.get(), F_DUPFD_CLOEXEC, 10));
    return read_end.get() >= 0 && write_end.get() >= 0;
}

// Everything in the child runs between fork and exec, so only async-signal-safe calls.
[[noreturn]] void run_child(int slave, int info_fd, int error_fd, const char* program,
                            char* const* argv, char* const* envp,
                            const std::array<const char*, 3>& directories) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

    auto fail = [error_fd](int error) {
        static_cast<void>(::write(error_fd, &error, sizeof error));
        ::_exit(127);
    };
    if (::setsid() < 0) fail(errno);
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail(errno);
    for (int target = 0; target < 3; ++target) {
        if (::dup2(slave, target) < 0) fail(errno);
    }
    int first_closed = 3;
    if (info_fd >= 0) {
        if (::dup2(info_fd, 3) < 0) fail(errno);
        first_closed = 4;
    }
    // Sockets, state files and other sessions' terminals stay out of the shell; the error pipe
    // closes by itself at exec.
    if (::close_range(static_cast<unsigned>(first_closed), ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = first_closed; fd < 4096; ++fd) {
            if (fd != error_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    for (const char* directory : directories) {
        if (directory != nullptr && *directory != '\0' && ::chdir(directory) == 0) break;
    }
    // The soft descriptor limit programs expect, not the one this process raised its own to.
    command::use_child_descriptor_limit();
    ::execve(program, argv, envp);
    fail(errno);
    ::_exit(127);
}

// Waits for the sandbox's report that it is set up. Without it the write ends close (the
// sandbox could not make a mount and ended) or the bound passes.
bool setup_reported(int fd, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string report;
    while (report.size() < kSandboxReady.size()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        std::array<char, 64> chunk{};
        const ssize_t n =
            ::read(fd, chunk.data(), std::min(chunk.size(), kSandboxReady.size() - report.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        report.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return report == kSandboxReady;
}

// The processes whose session id is `session`, and those whose parent is `parent`.
void scan_processes(pid_t session, pid_t parent, std::vector<pid_t>& members,
                    std::vector<pid_t>& children) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent* entry = ::readdir(proc)) {
        std::string_view name(entry->d_name);
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc{} || end != name.data() + name.size() || pid <= 0) continue;
        const auto stat = base::read_proc_stat(name);
        if (!stat) continue;
        if (stat->session == session) members.push_back(pid);
        if (stat->parent == parent) children.push_back(pid);
    }
    ::closedir(proc);
}

}  // namespace

PtyValue<PtyPair> open_pty(std::uint16_t rows, std::uint16_t columns) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        return fmt::format("failed to openpty: {}", Cause::os_errno(errno).message());
    }
    PtyPair pair{Fd(master), Fd(slave)};
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
        return fmt::format("failed to set close-on-exec: {}", Cause::os_errno(errno).message());
    }
    // Input waits with a bound of its own instead of blocking in write.
    const int flags = ::fcntl(master, F_GETFL);
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fmt::format("failed to make the terminal non-blocking: {}",
                           Cause::os_errno(errno).message());
    }
    return pair;
}

PtyResult set_window_size(int master, std::uint16_t rows, std::uint16_t columns) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    if (::ioctl(master, TIOCSWINSZ, &size) != 0) {
        return fmt::format("failed to resize: {}", Cause::os_errno(errno).message());
    }
    return {};
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

boost::system::result<bool, std::error_code> Child::poll() {
    if (reaped_) return true;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
        reaped_ = true;
        return true;
    }
    if (got == 0) return false;
    // Collected elsewhere: it is gone all the same.
    if (errno == ECHILD) {
        reaped_ = true;
        return true;
    }
    return boost::system::result<bool, std::error_code>(
        boost::system::in_place_error, std::error_code(errno, std::system_category()));
}

void Child::end(std::chrono::milliseconds pause) {
    // Once the child is collected its pid may belong to any process (and lead its session):
    // nothing is signalled then.
    if (pid_ <= 0 || reaped_) return;
    std::vector<pid_t> members;
    std::vector<pid_t> children;
    scan_processes(pid_, pid_, members, children);
    for (pid_t member : members) {
        if (member != pid_) ::kill(member, SIGHUP);
    }
    // The hangup goes again at every check: a shell that took the first one just before it
    // blocked waiting for input may act on it only once a later signal interrupts the wait
    // (seen with bash on a loaded machine).
    bool gone = false;
    for (int check = 0; check < 5 && !gone; ++check) {
        if (check > 0) std::this_thread::sleep_for(pause);
        if (::kill(pid_, SIGHUP) != 0) break;
        gone = exited();
    }
    if (reaped_) return;
    // Not collected yet, so the child's pid is still its own and so is the session it leads:
    // what is found in it now belongs to this shell.
    members.clear();
    children.clear();
    scan_processes(pid_, pid_, members, children);
    // A direct child (runuser's shell, the sandbox's first process) goes with a child that
    // ignores the hangup; it is killed while it is still this child's, so its pid is still its.
    if (!gone) {
        for (pid_t child : children) ::kill(child, SIGKILL);
    }
    // The first process of a sandbox ignores the hangup (the first process of a PID namespace
    // takes no signal it has no handler for) and goes in any case, with all it holds: its
    // wrapper may have gone on the hangup before the sandbox finished setting up and could
    // take it along.
    for (pid_t member : members) {
        if (member != pid_ && base::leads_pid_namespace(std::to_string(member)))
            ::kill(member, SIGKILL);
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

bool Child::exited() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        return info.si_pid == pid_;
    }
    // Collected elsewhere: it is gone, and its pid is no longer its own.
    if (errno == ECHILD) reaped_ = true;
    return reaped_;
}

PtyValue<Child> spawn_on_pty(const ShellCommand& command, int slave,
                             std::chrono::milliseconds setup_bound) {
    const OwnAccount own = own_account();
    std::vector<std::string> argv_strings{command.program};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    auto env_strings = child_environment(command, own);
    const std::string home = variable_of(env_strings, "HOME");
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    const std::array<const char*, 3> directories{
        command.working_directory ? command.working_directory->c_str() : nullptr,
        home.empty() ? own.home.c_str() : home.c_str(), own.home.c_str()};

    Fd error_read;
    Fd error_write;
    Fd info_read;
    Fd info_write;
    if (!high_pipe(error_read, error_write) ||
        (command.reports_setup && !high_pipe(info_read, info_write))) {
        return fmt::format("failed to create a pipe: {}", Cause::os_errno(errno).message());
    }

    const pid_t pid = ::fork();
    if (pid < 0) return fmt::format("failed to fork: {}", Cause::os_errno(errno).message());
    if (pid == 0) {
        run_child(slave, command.reports_setup ? info_write.get() : -1, error_write.get(),
                  command.program.c_str(), argv.data(), envp.data(), directories);
    }
    Child child(pid);
    error_write.reset();
    info_write.reset();

    int exec_error = 0;
    ssize_t n = 0;
    do {
        n = ::read(error_read.get(), &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        child.end(std::chrono::milliseconds(0));
        return fmt::format("failed to start {}: {}", command.program,
                           Cause::os_errno(exec_error).message());
    }
    if (command.reports_setup && !setup_reported(info_read.get(), setup_bound)) {
        child.end(std::chrono::milliseconds(0));
        return std::string("the sandbox could not be set up");
    }
    return child;
}

}  // namespace quorvane::terminal
