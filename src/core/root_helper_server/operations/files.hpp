#pragma once

// The helper's file branches: as root (no execution user) the files module in this process,
// with the helper's own upload table; a request that names an execution user goes to a per-user
// worker (user_files.hpp) and never runs as root here.

#include "core/root_helper/frame.hpp"
#include "core/root_helper_server/executor.hpp"

#include <cstddef>

namespace quorvane::root_helper {

BranchResult<request::FileList> list_files(request::FileList&& request, RootHelperState& state);
BranchResult<request::FileRead> read_file_chunk(request::FileRead&& request,
                                                RootHelperState& state);
BranchResult<request::FileWriteStart> start_file_upload(request::FileWriteStart&& request,
                                                        RootHelperState& state);
BranchResult<request::FileWriteChunk> write_file_chunk(request::FileWriteChunk&& request,
                                                       RootHelperState& state);
BranchResult<request::FileWriteFinish> finish_file_upload(request::FileWriteFinish&& request,
                                                          RootHelperState& state);
BranchResult<request::FileCreateDirectory> create_file_directory(
    request::FileCreateDirectory&& request, RootHelperState& state);
BranchResult<request::FileMove> move_file_entry(request::FileMove&& request,
                                                RootHelperState& state);
BranchResult<request::FileDelete> delete_file_entry(request::FileDelete&& request,
                                                    RootHelperState& state);

// A listing cut to the largest sorted prefix whose `file_listing` answer fits one frame,
// marked truncated when anything was left out.
response::FileListing fit_listing(payloads::FilesListingPayload listing,
                                  std::size_t limit = kMaxFrameBody);

}  // namespace quorvane::root_helper
