#pragma once

#include "core/schedules/schedule_error.hpp"
#include "core/schedules/schedule_system.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::schedules {

// The most a query may print on standard output.
inline constexpr std::size_t kMaxQueryOutput = 4'194'304;

// A listing query: LANG and LC_ALL set to "C", standard output collected and returned. A failing
// exit is `CommandFailed` (what it wrote on standard error is dropped), then more than
// kMaxQueryOutput bytes is `OutputTooLarge`, then output that is not UTF-8 is `InvalidData`.
Result<std::string> run_command_output(ScheduleSystem& system, command::Tool tool,
                                       std::vector<std::string> args);

// A change: the inherited environment, standard input, output and error on the null device;
// success only for exit status 0 within `timeout`.
Result<> run_command_status(ScheduleSystem& system, command::Tool tool,
                            std::vector<std::string> args, std::chrono::milliseconds timeout);

// A task run at once: as run_command_status, without a time limit, and started as the leader of
// a session of its own that `system.started_jobs()` keeps, so that a job the task leaves in the
// background neither holds the answer nor is cut short by the helper's idle exit.
Result<> run_task_now(ScheduleSystem& system, command::Tool tool, std::vector<std::string> args);

// Whether the name service knows an account of this name (`getent passwd`): cron skips a
// system crontab line whose user column names none.
Result<bool> account_exists(ScheduleSystem& system, std::string_view user);

// A user a written task runs as must name an account (`Invalid` otherwise): cron skips a line
// whose user column names none, and systemd fails every run of a unit whose User= names none.
Result<> require_account(ScheduleSystem& system, std::string_view user);

}  // namespace quorvane::schedules
