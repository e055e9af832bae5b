#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

// "service_control": the action on one unit, answered with the unit as systemd shows it after.
BranchResult<root_helper::request::ServiceControl> control_service(
    root_helper::request::ServiceControl&& request, RootHelperState& state);

// "logs_query": the newest journal entries of the query, trimmed to the frame when they would
// not fit in it.
BranchResult<root_helper::request::LogsQuery> query_logs(root_helper::request::LogsQuery&& request,
                                                         RootHelperState& state);

}  // namespace quorvane::root_helper_server
