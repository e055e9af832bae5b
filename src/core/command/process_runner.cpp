#include "core/command/process_runner.hpp"

#include "core/base/fd.hpp"
#include "core/command/spawn_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

extern char** environ;  // NOLINT: the process environment, as POSIX declares it

namespace quorvane::command {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> resolve_fixed(const ToolInfo& info, const std::filesystem::path& directory) {
    if (!directory.empty()) {
        auto path = (directory / info.name).string();
        if (is_executable_file(path)) return path;
        return CommandError{CommandErrorKind::NotFound, Cause::text(path)};
    }
    for (std::string_view candidate : {info.path, info.fallback}) {
        if (candidate.empty()) continue;
        std::string path(candidate);
        if (is_executable_file(path)) return path;
    }
    if (info.fallback.empty()) {
        return CommandError{CommandErrorKind::NotFound, Cause::text(std::string(info.path))};
    }
    return CommandError{CommandErrorKind::NotFound,
                        Cause::text(fmt::format("{} or {}", info.path, info.fallback))};
}

std::vector<std::string> child_environment(const ToolInfo& info, const Invocation& invocation) {
    std::vector<std::string> vars;
    std::vector<std::string_view> overrides;
    if (invocation.environment == Environment::Controlled) {
        overrides = {"LANG=C", "LC_ALL=C"};
        if (info.systemd) {
            overrides.push_back("SYSTEMD_COLORS=0");
            overrides.push_back("SYSTEMD_PAGER=");
        }
    }
    for (const auto& set : invocation.set_environment) overrides.emplace_back(set);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const bool replaced = std::ranges::any_of(overrides, [&](std::string_view o) {
            return names_variable(entry, o.substr(0, o.find('=')));
        });
        if (!replaced) vars.emplace_back(entry);
    }
    // An override without "=" names a variable to remove: it replaced the inherited one above
    // and adds nothing here.
    for (auto o : overrides) {
        if (o.find('=') != std::string_view::npos) vars.emplace_back(o);
    }
    return vars;
}

// Writes what the pipe takes of `input` from `written` on; false once all is written.
Result<bool> feed(int fd, std::string_view input, std::size_t& written) {
    while (written < input.size()) {
        const ssize_t n = write_without_sigpipe(fd, input.data() + written, input.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        if (errno == EPIPE) return false;  // the program stopped reading; its exit tells the rest
        return os_error(CommandErrorKind::Io);
    }
    return false;
}

// Reads what is available; false at end of file. Bytes past the cap are dropped.
Result<bool> drain(int fd, std::string& into, std::size_t cap, bool& truncated) {
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            const std::size_t room = cap > into.size() ? cap - into.size() : 0;
            into.append(buffer.data(), std::min(room, got));
            if (got > room) truncated = true;
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;  // EWOULDBLOCK is the same value on Linux
        return os_error(CommandErrorKind::Io);
    }
}

// glibc 2.36 declares pidfd_open without C linkage, so it is called through syscall().
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The child's wait status; nothing when it cannot be collected (for example when SIGCHLD is
// ignored and the kernel reaped the child itself), so a lost status never reads as success.
std::optional<int> wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return std::nullopt;
    }
}

// Kills the child's process group and collects the child.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    static_cast<void>(wait_for(pid));
}

// A started child, and the ends of its pipes that this process keeps.
struct Child {
    pid_t pid = -1;
    // A pid descriptor lets the pump notice the exit even when the tool has closed its output
    // early; without one (old kernels) the final wait blocks.
    base::Fd exited;
    base::Fd in_write;  // to its standard input, when the invocation gives it input
    base::Fd out_read;  // from its standard output, unless that is the output file
    base::Fd err_read;  // from its standard error, when that is captured

    // SIGTERM, then SIGKILL once the grace has passed without an exit of the child.
    void end_group(const Invocation& invocation, bool done) const {
        using Clock = std::chrono::steady_clock;
        if (invocation.term_grace && exited.get() >= 0 && !done) {
            ::kill(-pid, SIGTERM);
            const auto until = Clock::now() + *invocation.term_grace;
            for (;;) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
                if (left <= 0) break;
                pollfd exit_fd{exited.get(), POLLIN, 0};
                const int r =
                    ::poll(&exit_fd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
                if (r > 0) break;
                if (r < 0 && errno != EINTR) break;
            }
        }
        kill_group(pid);
    }
};

// The program the invocation runs: the one it names, the tool's fixed path (in a test's tool
// directory, if there is one), or the tool's name to look up on the search path.
Result<std::string> program_of(const ToolInfo& info, const Invocation& invocation,
                               const std::filesystem::path& tool_directory) {
    if (!invocation.program.empty()) {
        if (invocation.program.front() != '/' ||
            invocation.program.find('\0') != std::string::npos) {
            return CommandErrorKind::InvalidArgument;
        }
        return invocation.program;
    }
    if (invocation.lookup == Lookup::FixedPath) return resolve_fixed(info, tool_directory);
    return std::string(info.name);
}

// Checks the invocation, makes the pipes and starts the child with its ends of them; the
// caller's `on_start` has seen its pid when this returns.
Result<Child> spawn(const Invocation& invocation, const ProcessRunner::TestSetup& setup) {
    const ToolInfo& info = tool_info(invocation.tool);
    for (const auto& arg : invocation.args) {
        if (arg.find('\0') != std::string::npos) return CommandErrorKind::InvalidArgument;
    }
    auto found = program_of(info, invocation, setup.tool_directory);
    if (!found) return found.error();
    const std::string program = std::move(*found);
    const bool given_program = !invocation.program.empty();

    std::vector<std::string> argv_strings{program};
    if (auto leading = setup.leading_args.find(invocation.tool);
        leading != setup.leading_args.end()) {
        argv_strings.insert(argv_strings.end(), leading->second.begin(), leading->second.end());
    }
    argv_strings.insert(argv_strings.end(), invocation.args.begin(), invocation.args.end());
    auto env_strings = child_environment(info, invocation);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);

    Child child;
    const bool to_file = invocation.output_file >= 0;
    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> err_pipe{-1, -1};
    if (!to_file && ::pipe2(out_pipe.data(), O_CLOEXEC) != 0) {
        return os_error(CommandErrorKind::Spawn);
    }
    child.out_read = base::Fd(out_pipe[0]);
    base::Fd out_write(out_pipe[1]);
    const bool err_captured = !to_file && !invocation.discard_stderr;
    if (err_captured && ::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        return os_error(CommandErrorKind::Spawn);
    }
    child.err_read = base::Fd(err_pipe[0]);
    base::Fd err_write(err_pipe[1]);
    base::Fd in_read;
    if (invocation.input) {
        std::array<int, 2> in_pipe{-1, -1};
        if (::pipe2(in_pipe.data(), O_CLOEXEC) != 0) return os_error(CommandErrorKind::Spawn);
        in_read = base::Fd(in_pipe[0]);
        child.in_write = base::Fd(in_pipe[1]);
    }

    // With one output file standard output and error are both that file.
    ChildStart start{
        .paths = given_program || invocation.lookup == Lookup::FixedPath
                     ? std::vector<std::string>{program}
                     : search_path(program),
        .argv = argv.data(),
        .envp = envp.data(),
        .input = in_read.get() >= 0 ? in_read.get() : ChildStart::kNullDevice,
        .output = to_file ? invocation.output_file : out_write.get(),
        .error = to_file        ? invocation.output_file
                 : err_captured ? err_write.get()
                                : ChildStart::kNullDevice,
        .new_session = invocation.new_session,
    };
    const int rc = spawn_child(start, child.pid);
    if (rc == ENOENT && !given_program && invocation.lookup == Lookup::SearchPath) {
        return CommandError{CommandErrorKind::NotFound, Cause::os_errno(rc)};
    }
    if (rc != 0) return CommandError{CommandErrorKind::Spawn, Cause::os_errno(rc)};
    out_write.reset();
    err_write.reset();
    in_read.reset();
    if (invocation.on_start) invocation.on_start(child.pid);
    child.exited = base::Fd(open_pidfd(child.pid));
    return child;
}

// Writes the child's input and reads its output until it has closed both outputs and ended,
// within the time limit. On a failure or at the limit the process group is killed and the
// child collected; otherwise the child is left to reap().
Result<Output> pump(Child& child, const Invocation& invocation) {
    using Clock = std::chrono::steady_clock;
    bool out_open = child.out_read.get() >= 0;
    bool err_open = child.err_read.get() >= 0;
    bool in_open = child.in_write.get() >= 0;
    if (out_open) ::fcntl(child.out_read.get(), F_SETFL, O_NONBLOCK);
    if (err_open) ::fcntl(child.err_read.get(), F_SETFL, O_NONBLOCK);
    if (in_open) ::fcntl(child.in_write.get(), F_SETFL, O_NONBLOCK);
    std::size_t input_written = 0;
    const auto deadline = invocation.timeout
                              ? std::optional<Clock::time_point>(Clock::now() + *invocation.timeout)
                              : std::nullopt;
    Output output;
    bool child_done = child.exited.get() < 0;  // unknown: rely on the blocking wait
    bool out_truncated = false;
    bool err_truncated = false;

    while (out_open || err_open || !child_done) {
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        if (in_open) fds[count++] = {child.in_write.get(), POLLOUT, 0};
        if (out_open) fds[count++] = {child.out_read.get(), POLLIN, 0};
        if (err_open) fds[count++] = {child.err_read.get(), POLLIN, 0};
        if (!child_done) fds[count++] = {child.exited.get(), POLLIN, 0};
        int wait_ms = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                child.end_group(invocation, child_done);
                return CommandErrorKind::TimedOut;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
        }
        const int ready = ::poll(fds.data(), count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            auto error = os_error(CommandErrorKind::Io);
            kill_group(child.pid);
            return error;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == child.exited.get()) {
                child_done = true;
                continue;
            }
            if (fds[i].fd == child.in_write.get()) {
                auto more = feed(child.in_write.get(), *invocation.input, input_written);
                if (!more) {
                    kill_group(child.pid);
                    return more.error();
                }
                if (!*more) {
                    child.in_write.reset();
                    in_open = false;
                }
                continue;
            }
            const bool is_out = fds[i].fd == child.out_read.get();
            auto open = drain(fds[i].fd, is_out ? output.out : output.err, invocation.output_cap,
                              is_out ? out_truncated : err_truncated);
            if (!open) {
                kill_group(child.pid);
                return open.error();
            }
            (is_out ? out_open : err_open) = *open;
            if (is_out && invocation.stop_at_cap && out_truncated) {
                kill_group(child.pid);
                return CommandErrorKind::OutputLimit;
            }
        }
        // Once the program has ended, what it did not read of its input is of no use.
        if (child_done && in_open) {
            child.in_write.reset();
            in_open = false;
        }
    }
    output.truncated = out_truncated || err_truncated;
    return output;
}

// Collects the child and judges its end: a signal, or an exit status the invocation does not
// count as success, is a `Failed` error with standard error's first line or the end's own text.
Result<Output> reap(pid_t pid, const Invocation& invocation, Output output) {
    const auto waited = wait_for(pid);
    if (!waited) return os_error(CommandErrorKind::Io);
    const int status = *waited;
    std::string detail = failure_detail(output.err);
    if (WIFSIGNALED(status)) {
        output.exit_status = 128 + WTERMSIG(status);
        if (detail.empty()) detail = fmt::format("terminated by signal {}", WTERMSIG(status));
        return CommandError{CommandErrorKind::Failed, Cause::text(std::move(detail))};
    }
    output.exit_status = WEXITSTATUS(status);
    if (std::ranges::find(invocation.success_statuses, output.exit_status) ==
        invocation.success_statuses.end()) {
        if (detail.empty()) detail = fmt::format("exit status {}", output.exit_status);
        return CommandError{CommandErrorKind::Failed, Cause::text(std::move(detail))};
    }
    return output;
}

}  // namespace

Result<std::string> installed_path(Tool tool) {
    return resolve_fixed(tool_info(tool), {});
}

ProcessRunner::ProcessRunner(std::filesystem::path tool_directory)
    : setup_{.tool_directory = std::move(tool_directory)} {}

ProcessRunner::ProcessRunner(TestSetup setup) : setup_(std::move(setup)) {}

bool ProcessRunner::has_program(Tool tool) const {
    if (setup_.tool_directory.empty()) return Runner::has_program(tool);
    struct stat st {};
    const auto path = setup_.tool_directory / std::string(tool_info(tool).name);
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<Output> ProcessRunner::run(const Invocation& invocation) {
    auto child = spawn(invocation, setup_);
    if (!child) return child.error();
    auto output = pump(*child, invocation);
    if (!output) return output.error();
    return reap(child->pid, invocation, std::move(*output));
}

}  // namespace quorvane::command
