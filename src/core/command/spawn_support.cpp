#include "core/command/spawn_support.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;  // NOLINT: the process environment, as POSIX declares it

namespace quorvane::command {

bool names_variable(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& variables) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : variables)
            replaced = replaced || names_variable(entry, name);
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

int isolate(SpawnSetup& s) {
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&s.actions, 3)) return rc;
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    if (int rc = ::posix_spawnattr_setsigmask(&s.attr, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&s.attr, &all)) return rc;
    if (int rc = ::posix_spawnattr_setpgroup(&s.attr, 0)) return rc;
    return ::posix_spawnattr_setflags(
        &s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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
