#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

// The root and login-user shells: "open", "write", "read", "resize", "close" on the helper's
// one terminal table. Only "open" resolves an execution user; the others compare the name as
// sent with the session's.
BranchResult<root_helper::request::Open> open_terminal_session(root_helper::request::Open&& request,
                                                               RootHelperState& state);
BranchResult<root_helper::request::Write> write_terminal_input(
    root_helper::request::Write&& request, RootHelperState& state);
BranchResult<root_helper::request::Read> read_terminal_output(root_helper::request::Read&& request,
                                                              RootHelperState& state);
BranchResult<root_helper::request::Resize> resize_terminal_session(
    root_helper::request::Resize&& request, RootHelperState& state);
BranchResult<root_helper::request::Close> close_terminal_session(
    root_helper::request::Close&& request, RootHelperState& state);

}  // namespace quorvane::root_helper_server
