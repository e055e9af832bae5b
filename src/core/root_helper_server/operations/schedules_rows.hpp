#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

// The listing of every timer and cron entry, trimmed from its end to fit one frame.
BranchResult<root_helper::request::SchedulesList> list_schedules(
    root_helper::request::SchedulesList&& request, RootHelperState& state);
// One change, answered with the action and the listing taken after it (trimmed the same way).
BranchResult<root_helper::request::ScheduleControl> control_schedule(
    root_helper::request::ScheduleControl&& request, RootHelperState& state);

}  // namespace quorvane::root_helper_server
