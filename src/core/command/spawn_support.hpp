#pragma once

// Pieces every child start with pipes needs: the start itself, the child's argument and
// environment arrays, and a pipe write that never raises SIGPIPE.

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::command {

// How a child starts. Besides its standard descriptors every child gets the same start:
// descriptors from 3 on closed, the signal mask empty, every signal at its default, a process
// group of its own (or a session, which leads a group of the same id), and the soft descriptor
// limit of `kChildDescriptorLimit`, whatever this process raised its own to.
struct ChildStart {
    static constexpr int kNullDevice = -1;
    static constexpr int kInherited = -2;
    // Tried in order until one runs (several when a name is looked up on PATH).
    std::vector<std::string> paths;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = kNullDevice;
    int output = kNullDevice;
    int error = kNullDevice;
    bool new_session = false;
};

// Starts the child and waits until it runs its program. 0 with the child's pid in `pid`, or the
// errno value of what failed; a child whose program did not start is collected here.
//
// The child is forked rather than started with posix_spawn: posix_spawn has no way to set a
// resource limit, and changing this process's own limit around it would hand the lowered limit
// to every thread that opens a descriptor meanwhile. Between the fork and the exec the child
// makes only async-signal-safe calls, on arguments prepared before the fork.
int spawn_child(const ChildStart& start, pid_t& pid);

// The paths at which posix_spawnp would look for `name`: `name` itself when it holds a slash,
// otherwise `name` in each directory of this process's PATH (/bin and /usr/bin without one).
std::vector<std::string> search_path(const std::string& name);

// The soft descriptor limit programs expect (select() takes no descriptor above 1,023).
inline constexpr unsigned kChildDescriptorLimit = 1024;

// Lowers the calling process's soft descriptor limit to `kChildDescriptorLimit` (or to the hard
// limit when that is lower). Async-signal-safe: for a forked child before its exec.
void use_child_descriptor_limit() noexcept;

// True when the environment entry `entry` ("NAME=value") sets the variable `name`.
bool names_variable(std::string_view entry, std::string_view name);

// This process's environment without the variables named in `removed`, with each (name, value)
// of `variables` set over it, in order.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& variables,
    std::initializer_list<std::string_view> removed = {});

// The null-terminated pointer array execve takes, over `strings` (which must outlive it).
std::vector<char*> pointers(std::vector<std::string>& strings);

// `write` to a pipe whose reader may have gone, without raising SIGPIPE in this process: the
// signal is blocked in this thread while `write` runs, and one it raised is taken off again.
// Returns what `write` returned, with its errno.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

}  // namespace quorvane::command
