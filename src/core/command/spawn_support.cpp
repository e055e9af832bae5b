#include "core/command/spawn_support.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

extern char** environ;  // NOLINT: the process environment, as POSIX declares it

namespace quorvane::command {

bool names_variable(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& variables,
    std::initializer_list<std::string_view> removed) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : variables)
            replaced = replaced || names_variable(entry, name);
        for (std::string_view name : removed) replaced = replaced || names_variable(entry, name);
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void use_child_descriptor_limit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = std::min<rlim_t>(kChildDescriptorLimit, limit.rlim_max);
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::vector<std::string> search_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return {name};
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read only
    const std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> paths;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        const std::string_view directory = directories.substr(start, end - start);
        // An empty entry is the working directory.
        paths.push_back(directory.empty() ? name : fmt::format("{}/{}", directory, name));
        if (end == directories.size()) break;
        start = end + 1;
    }
    return paths;
}

namespace {

// Places `fd` (or the null device, or nothing) at `target`, its close-on-exec flag cleared.
bool place(int fd, int target) {
    if (fd == ChildStart::kInherited) return true;
    if (fd == ChildStart::kNullDevice) {
        fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
        if (fd < 0) return false;
        if (fd == target) return true;
        const bool placed = ::dup2(fd, target) == target;
        ::close(fd);
        return placed;
    }
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// The child's side, between fork and exec: async-signal-safe calls only.
[[noreturn]] void start_in_child(const ChildStart& start, const char* const* paths, int report) {
    auto fail = [report](int error) {
        static_cast<void>(::write(report, &error, sizeof error));
        ::_exit(127);
    };
    // The parent blocked every signal before the fork: none can reach a handler of the parent's
    // here before they are all back at their defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (start.new_session ? ::setsid() < 0 : ::setpgid(0, 0) != 0) fail(errno);
    if (!place(start.input, 0) || !place(start.output, 1) || !place(start.error, 2)) fail(errno);
    // Nothing else of this process's (sockets, state files) reaches the program; the report
    // pipe closes by itself at the exec.
    rlimit limit{};
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 65536;
        for (rlim_t fd = 3; fd < last; ++fd) {
            if (static_cast<int>(fd) != report) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
    }
    use_child_descriptor_limit();
    int error = ENOENT;
    bool denied = false;
    for (const char* const* path = paths; *path != nullptr; ++path) {
        ::execve(*path, start.argv, start.envp);
        error = errno;
        denied = denied || error == EACCES;
    }
    // As execvp reports it: a program found but not executable over one not found.
    fail(denied ? EACCES : error);
    ::_exit(127);
}

}  // namespace

int spawn_child(const ChildStart& start, pid_t& pid) {
    std::vector<const char*> paths;
    paths.reserve(start.paths.size() + 1);
    for (const auto& path : start.paths) paths.push_back(path.c_str());
    paths.push_back(nullptr);

    std::array<int, 2> report{-1, -1};
    if (::pipe2(report.data(), O_CLOEXEC) != 0) return errno;
    // Above the standard descriptors, so that placing those never overwrites the report's end.
    for (int& end : report) {
        if (end < 3) {
            const int high = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
            ::close(end);
            end = high;
        }
    }
    auto close_report = [&report] {
        for (int end : report) {
            if (end >= 0) ::close(end);
        }
    };
    if (report[0] < 0 || report[1] < 0) {
        const int error = errno;
        close_report();
        return error;
    }

    sigset_t all;
    sigset_t old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t child = ::fork();
    if (child == 0) start_in_child(start, paths.data(), report[1]);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    report[1] = -1;
    if (child < 0) {
        close_report();
        return fork_error;
    }

    // The report's end closes at the exec, or carries why the program did not start.
    int error = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close_report();
    if (n == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    pid = child;
    return 0;
}

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_only;
    sigset_t old;
    ::sigemptyset(&pipe_only);
    ::sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    sigset_t pending;
    ::sigpending(&pending);
    const bool was_pending = ::sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = ::write(fd, data, size);
    const int saved = errno;
    if (n < 0 && saved == EPIPE && !was_pending) {
        const timespec none{};
        static_cast<void>(::sigtimedwait(&pipe_only, nullptr, &none));
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

}  // namespace quorvane::command
