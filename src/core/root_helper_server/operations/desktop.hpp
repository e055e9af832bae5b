#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper {

// "desktop_status": whether and how the user's desktop could be reached.
BranchResult<request::DesktopStatus> query_desktop_status(request::DesktopStatus&& request,
                                                          RootHelperState& state);
// "desktop_start": a session host as the user, registered under the credential and session id.
BranchResult<request::DesktopStart> start_desktop_session(request::DesktopStart&& request,
                                                          RootHelperState& state);
// "desktop_stop": the host of the credential's session ended with its whole group.
BranchResult<request::DesktopStop> stop_desktop_session(request::DesktopStop&& request,
                                                        RootHelperState& state);

}  // namespace quorvane::root_helper
