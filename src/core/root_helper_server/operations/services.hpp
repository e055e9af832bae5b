#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper {

// "service_control": the action on one unit, answered with the unit as systemd shows it after.
BranchResult<request::ServiceControl> control_service(request::ServiceControl&& request,
                                                      RootHelperState& state);

// "logs_query": the newest journal entries of the query, trimmed to the frame when they would
// not fit in it.
BranchResult<request::LogsQuery> query_logs(request::LogsQuery&& request, RootHelperState& state);

}  // namespace quorvane::root_helper
