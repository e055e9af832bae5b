#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper {

// The root and login-user shells: "open", "write", "read", "resize", "close" on the helper's
// one terminal table. Only "open" resolves an execution user; the others compare the name as
// sent with the session's.
BranchResult<request::Open> open_terminal_session(request::Open&& request, RootHelperState& state);
BranchResult<request::Write> write_terminal_input(request::Write&& request, RootHelperState& state);
BranchResult<request::Read> read_terminal_output(request::Read&& request, RootHelperState& state);
BranchResult<request::Resize> resize_terminal_session(request::Resize&& request,
                                                      RootHelperState& state);
BranchResult<request::Close> close_terminal_session(request::Close&& request,
                                                    RootHelperState& state);

}  // namespace quorvane::root_helper
