#pragma once

#include "core/schedules/schedule_error.hpp"
#include "core/schedules/schedule_system.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::schedules {

// The most a query may print on standard output.
inline constexpr std::size_t kMaxQueryOutput = 4'194'304;

// A listing query: LANG and LC_ALL set to "C", standard output collected and returned. A failing
// exit is `CommandFailed` (what it wrote on standard error is dropped), then more than
// kMaxQueryOutput bytes is `OutputTooLarge`, then output that is not UTF-8 is `InvalidData`.
Result<std::string> run_command_output(ScheduleSystem& system, command::Tool tool,
                                       std::vector<std::string> args);

// A change or a run: the inherited environment, nothing read, the output dropped; success only
// for exit status 0 within `timeout`.
Result<> run_command_status(ScheduleSystem& system, command::Tool tool,
                            std::vector<std::string> args, std::chrono::milliseconds timeout);

// Runs `restorecon -F` on the file-system path when the tool is installed; its outcome is not
// looked at, since systems without SELinux have nothing to restore.
void restore_selinux_context(ScheduleSystem& system, const std::string& path);

}  // namespace quorvane::schedules
