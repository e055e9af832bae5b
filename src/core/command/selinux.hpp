#pragma once

#include "core/command/runner.hpp"

#include <chrono>
#include <string>

namespace quorvane::command {

// How long `restorecon` may take on one path.
inline constexpr std::chrono::milliseconds kRestoreconTimeout{120'000};

// Gives the file at `path` the SELinux label the policy names for it: runs `restorecon -F` on it
// when the tool is installed, its standard streams on the null device, and waits for it. Its
// outcome is not looked at: a system without SELinux has nothing to restore, and the file is
// written either way. Every write of a system file that a service reads (crontabs, units, key
// files) calls it after the file got its final name.
void restore_selinux_context(Runner& runner, const std::string& path,
                             std::chrono::milliseconds timeout = kRestoreconTimeout);

}  // namespace quorvane::command
