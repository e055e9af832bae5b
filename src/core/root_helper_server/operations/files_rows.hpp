#pragma once

// The helper's file branches: as root (no execution user) the files module in this process,
// with the helper's own upload table; a request that names an execution user goes to a per-user
// worker (user_files_rows.hpp) and never runs as root here.

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

BranchResult<root_helper::request::FileList> list_files(root_helper::request::FileList&& request,
                                                        RootHelperState& state);
BranchResult<root_helper::request::FileRead> read_file_chunk(
    root_helper::request::FileRead&& request, RootHelperState& state);
BranchResult<root_helper::request::FileWriteStart> start_file_upload(
    root_helper::request::FileWriteStart&& request, RootHelperState& state);
BranchResult<root_helper::request::FileWriteChunk> write_file_chunk(
    root_helper::request::FileWriteChunk&& request, RootHelperState& state);
BranchResult<root_helper::request::FileWriteFinish> finish_file_upload(
    root_helper::request::FileWriteFinish&& request, RootHelperState& state);
BranchResult<root_helper::request::FileCreateDirectory> create_file_directory(
    root_helper::request::FileCreateDirectory&& request, RootHelperState& state);
BranchResult<root_helper::request::FileMove> move_file_entry(
    root_helper::request::FileMove&& request, RootHelperState& state);
BranchResult<root_helper::request::FileDelete> delete_file_entry(
    root_helper::request::FileDelete&& request, RootHelperState& state);

}  // namespace quorvane::root_helper_server
