#pragma once

// The pseudo-terminal layer: a terminal pair, a child leading its own session on the slave side,
// the window size, and the end of the child with everything of its session.

#include "core/base/fd.hpp"
#include "core/terminal/shell_command.hpp"

#include <boost/system/result.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace quorvane::terminal {

using Fd = base::Fd;

// A failure of the layer: its top-level message only.
using PtyResult = boost::system::result<void, std::string>;
template <class T>
using PtyValue = boost::system::result<T, std::string>;

struct PtyPair {
    Fd master;  // non-blocking, close-on-exec
    Fd slave;   // close-on-exec
};

// A pair with the window size of `rows` by `columns` (pixel sizes 0).
PtyValue<PtyPair> open_pty(std::uint16_t rows, std::uint16_t columns);
PtyResult set_window_size(int master, std::uint16_t rows, std::uint16_t columns);

// A started child. Its wait status is collected once; until then the pid cannot be reused.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) noexcept : pid_(pid), reaped_(false) {}
    Child(Child&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, true)) {}
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    pid_t pid() const noexcept { return pid_; }
    // Without blocking: true once it has exited. An error of the wait is its errno.
    boost::system::result<bool, std::error_code> poll();
    // Hangs up its whole session (every process whose session id is the child's pid), gives the
    // child up to four 50 ms pauses to go, then kills the child and, when it did not go, its
    // direct children that still run, and in any case the first process of a sandbox in its
    // session (which ignores the hangup), and collects the child. What ignores the hangup and is
    // not a direct child runs on, as after a logout. A child already collected is left as it is:
    // no signal is sent, since its pid may have been handed to another process.
    void end(std::chrono::milliseconds pause = std::chrono::milliseconds(50));

private:
    // Whether it has exited, without collecting it (or was collected elsewhere).
    bool exited();

    pid_t pid_ = -1;
    bool reaped_ = true;
};

// Starts `command` on `slave`: the slave as standard input, output, error and controlling
// terminal of a child that leads a new session, signal dispositions and mask reset, no other
// descriptor of this process inherited. The environment is this process's with the command's
// variables on top (and SHELL added when missing). With `reports_setup`, waits at most
// `setup_bound` for the program's report (kSandboxReady) on descriptor 3; without it the child is
// ended and the start fails.
PtyValue<Child> spawn_on_pty(const ShellCommand& command, int slave,
                             std::chrono::milliseconds setup_bound);

}  // namespace quorvane::terminal
