#pragma once

// A PID namespace of a test's own, where the test chooses which pid the next process gets.
// Needs root.

#include <sys/types.h>

#include <functional>

namespace quorvane::test_support {

// Exit code of `in_pid_namespace` when the namespaces or their /proc could not be made.
inline constexpr int kPidNamespaceUnavailable = 10;

// Runs `work` as pid 1 of a fresh PID namespace, with a private mount namespace and a /proc of
// its own, in a forked child; the test process itself stays where it is. Gives work's exit code,
// or 128 plus the signal that ended it.
int in_pid_namespace(const std::function<int()>& work);

// Makes `pid` the next pid handed out in the caller's PID namespace (when it is free).
bool set_next_pid(pid_t pid);

}  // namespace quorvane::test_support
