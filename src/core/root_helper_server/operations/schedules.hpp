#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper {

// The listing of every timer and cron entry, trimmed from its end to fit one frame.
BranchResult<request::SchedulesList> list_schedules(request::SchedulesList&& request,
                                                    RootHelperState& state);
// One change, answered with the action and the listing taken after it (trimmed the same way).
BranchResult<request::ScheduleControl> control_schedule(request::ScheduleControl&& request,
                                                        RootHelperState& state);

}  // namespace quorvane::root_helper
