#pragma once

// The helper's file branches for a request that names an execution user: the account is
// resolved and the work is done by a per-user worker started as it; nothing runs as root here
// except the removal of the temporary file of an upload the helper drops.

#include "core/root_helper_server/executor.hpp"
#include "core/root_helper_server/worker_uploads.hpp"

namespace quorvane::root_helper_server {

BranchResult<root_helper::request::FileList> serve_as_user(root_helper::request::FileList&& request,
                                                           RootHelperState& state);
BranchResult<root_helper::request::FileRead> serve_as_user(root_helper::request::FileRead&& request,
                                                           RootHelperState& state);
BranchResult<root_helper::request::FileWriteStart> serve_as_user(
    root_helper::request::FileWriteStart&& request, RootHelperState& state);
BranchResult<root_helper::request::FileWriteChunk> serve_as_user(
    root_helper::request::FileWriteChunk&& request, RootHelperState& state);
BranchResult<root_helper::request::FileWriteFinish> serve_as_user(
    root_helper::request::FileWriteFinish&& request, RootHelperState& state);
BranchResult<root_helper::request::FileCreateDirectory> serve_as_user(
    root_helper::request::FileCreateDirectory&& request, RootHelperState& state);
BranchResult<root_helper::request::FileMove> serve_as_user(root_helper::request::FileMove&& request,
                                                           RootHelperState& state);
BranchResult<root_helper::request::FileDelete> serve_as_user(
    root_helper::request::FileDelete&& request, RootHelperState& state);

}  // namespace quorvane::root_helper_server
