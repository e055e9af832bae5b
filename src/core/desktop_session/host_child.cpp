#include "core/desktop_session/host_child.hpp"

#include "core/command/spawn_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>

namespace quorvane::desktop_session {
namespace {

using command::environment_with;
using command::pointers;

// glibc 2.36 declares pidfd_open without C linkage, so it is called through syscall().
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits at most `bound` for the host to exit, without reaping it (the group id stays reserved
// until the reap, so the group kill cannot reach a stranger).
void await_exit(const HostChild& child, std::chrono::milliseconds bound) {
    if (child.pidfd) {
        pollfd pfd{child.pidfd.get(), POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            const int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (n != 0 && !(n < 0 && errno == EINTR)) return;
        }
    }
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) !=
                0 ||
            info.si_pid != 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

Result<HostChild> spawn_host(const HostCommand& command) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0) return os_error(DesktopErrorKind::Io);
    Fd in_read(in[0]);
    Fd in_write(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return os_error(DesktopErrorKind::Io);
    Fd out_read(out[0]);
    Fd out_write(out[1]);

    std::vector<std::string> argv_strings{command.program};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    auto env_strings = environment_with(command.variables);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    // Nothing else of the helper's (its socket, other hosts' pipes) reaches the host. Its
    // standard error is the null device, open: the helper's is the root unit's journal stream,
    // where a line of the login user's would pass for the helper's own, at any priority it
    // chose.
    const command::ChildStart start{.paths = {command.program},
                                    .argv = argv.data(),
                                    .envp = envp.data(),
                                    .input = in_read.get(),
                                    .output = out_write.get(),
                                    .error = command::ChildStart::kNullDevice};
    pid_t pid = -1;
    if (int rc = command::spawn_child(start, pid)) return os_error(DesktopErrorKind::Io, rc);
    HostChild child;
    child.pid = pid;
    child.pidfd = Fd(open_pidfd(pid));
    child.input = std::move(in_write);
    child.output = std::move(out_read);
    return child;
}

Result<void> kill_child_process_group(command::Runner& runner, HostChild child,
                                      const EndBounds& bounds) {
    if (child.pid <= 0) return {};
    std::optional<DesktopError> failed;
    bool terminated = false;
    if (child.pid <= std::numeric_limits<std::int32_t>::max()) {
        auto sent = runner.run(
            {.tool = command::Tool::Kill,
             // The whole group, as kill(1) names it: the negated pid.
             .args = {"-TERM", "--", std::to_string(-static_cast<std::int64_t>(child.pid))},
             .timeout = bounds.kill_timeout,
             .environment = command::Environment::Inherit});
        terminated = static_cast<bool>(sent);
        if (!sent) {
            using enum command::CommandErrorKind;
            const auto kind = sent.error().kind();
            if (kind == NotFound || kind == Spawn || kind == Io) {
                failed = DesktopError{DesktopErrorKind::Io, Cause::of(sent.error())};
            }
        }
    }
    child.input.reset();
    if (terminated) await_exit(child, bounds.exit_wait);

    // Whatever the host did with SIGTERM, nothing of its group outlives the stop.
    if (::kill(-child.pid, SIGKILL) != 0 && errno != ESRCH && !failed) {
        failed = os_error(DesktopErrorKind::Io);
    }
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        if (!failed) failed = os_error(DesktopErrorKind::Io);
        break;
    }
    if (failed) return *failed;
    return {};
}

}  // namespace quorvane::desktop_session
