#pragma once

#include "core/root_helper/wire_frame.hpp"
#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

// The process listing, trimmed to the frame, and the signal to one named process.
BranchResult<root_helper::request::ProcessesList> list_processes(
    root_helper::request::ProcessesList&& request, RootHelperState& state);
BranchResult<root_helper::request::ProcessControl> control_process(
    root_helper::request::ProcessControl&& request, RootHelperState& state);

// The listing as answered: its longest pid-ordered prefix that fits one frame, `truncated` set
// when anything was cut.
root_helper::response::ProcessesListing fit_processes_listing(
    payloads::ProcessesListingPayload listing, std::size_t limit = root_helper::kMaxFrameBody);

}  // namespace quorvane::root_helper_server
