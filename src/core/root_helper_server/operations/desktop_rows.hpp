#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

// "desktop_status": whether and how the user's desktop could be reached.
BranchResult<root_helper::request::DesktopStatus> query_desktop_status(
    root_helper::request::DesktopStatus&& request, RootHelperState& state);
// "desktop_start": a session host as the user, registered under the credential and session id.
BranchResult<root_helper::request::DesktopStart> start_desktop_session(
    root_helper::request::DesktopStart&& request, RootHelperState& state);
// "desktop_stop": the host of the credential's session ended with its whole group.
BranchResult<root_helper::request::DesktopStop> stop_desktop_session(
    root_helper::request::DesktopStop&& request, RootHelperState& state);

}  // namespace quorvane::root_helper_server
