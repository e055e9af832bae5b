#pragma once

// One spawned desktop session host: a child leading its own process group, with the parent's
// ends of its standard input and output.

#include "core/base/fd.hpp"
#include "core/command/runner.hpp"
#include "core/desktop_session/desktop_error.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::desktop_session {

using Fd = base::Fd;

struct HostChild {
    pid_t pid = -1;  // also the id of its process group
    Fd pidfd;        // for signalling and waiting; empty where the kernel gives none
    Fd input;        // the host's standard input
    Fd output;       // the host's standard output
};

// What the host runs: a program by absolute path with its arguments and the variables set on
// top of the helper's environment.
struct HostCommand {
    std::string program;
    std::vector<std::string> args;  // argv[1..]
    std::vector<std::pair<std::string, std::string>> variables;
};

// Starts the host with pipes on its standard input and output and the null device on its
// standard error, leading a new process group, its signal mask empty and every signal at its
// default. `Io` when it cannot be started.
Result<HostChild> spawn_host(const HostCommand& command);

// The bounds of ending a host.
struct EndBounds {
    // The `kill` run that sends SIGTERM to the group.
    std::chrono::milliseconds kill_timeout{5'000};
    // How long the host has after SIGTERM before its whole group is killed.
    std::chrono::milliseconds exit_wait{5'000};
};

// Ends the host and everything in its process group: SIGTERM to the group through `kill`, at
// most `exit_wait` for the host to go, then SIGKILL to the whole group in any case (what ignored
// SIGTERM does not outlive the stop), then the host is reaped. The descriptors are closed. `Io`
// when `kill` could not run and the host could not be signalled, or the reaping failed; the
// group has been sent SIGKILL in every case.
Result<void> kill_child_process_group(command::Runner& runner, HostChild child,
                                      const EndBounds& bounds = {});

}  // namespace quorvane::desktop_session
