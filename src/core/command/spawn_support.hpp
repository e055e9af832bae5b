#pragma once

// Pieces every child start with pipes needs: the spawn attribute objects owned for every error
// path, the child's argument and environment arrays, and a pipe write that never raises SIGPIPE.

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::command {

// Owns the spawn attribute objects so every error path destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The rest of every child's start: descriptors from 3 on closed, the signal mask empty, every
// signal at its default, the child leading a process group of its own. 0 or an errno value.
int isolate(SpawnSetup& setup);

// True when the environment entry `entry` ("NAME=value") sets the variable `name`.
bool names_variable(std::string_view entry, std::string_view name);

// This process's environment with each (name, value) of `variables` set over it, in order.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& variables);

// The null-terminated pointer array posix_spawn takes, over `strings` (which must outlive it).
std::vector<char*> pointers(std::vector<std::string>& strings);

// `write` to a pipe whose reader may have gone, without raising SIGPIPE in this process: the
// signal is blocked in this thread while `write` runs, and one it raised is taken off again.
// Returns what `write` returned, with its errno.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

}  // namespace quorvane::command
