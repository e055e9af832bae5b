#pragma once

#include "core/root_helper/frame.hpp"
#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper {

// The process listing, trimmed to the frame, and the signal to one named process.
BranchResult<request::ProcessesList> list_processes(request::ProcessesList&& request,
                                                    RootHelperState& state);
BranchResult<request::ProcessControl> control_process(request::ProcessControl&& request,
                                                      RootHelperState& state);

// The listing as answered: its longest pid-ordered prefix that fits one frame, `truncated` set
// when anything was cut.
response::ProcessesListing fit_processes_listing(payloads::ProcessesListingPayload listing,
                                                 std::size_t limit = kMaxFrameBody);

}  // namespace quorvane::root_helper
