#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper {

// The listing of every timer and cron entry, trimmed from its end to fit one frame.
BranchResult list_schedules(request::SchedulesList&& request, RootHelperState& state);
// One change, answered with the action and the listing taken after it (trimmed the same way).
BranchResult control_schedule(request::ScheduleControl&& request, RootHelperState& state);

}  // namespace quorvane::root_helper
