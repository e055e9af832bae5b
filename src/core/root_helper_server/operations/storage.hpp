#pragma once

#include "core/root_helper/frame.hpp"
#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper {

// The storage listing, trimmed to the frame.
BranchResult<request::StorageList> list_storage(request::StorageList&& request,
                                                RootHelperState& state);

// The listing as answered: devices first, then mounts, as many as fit one frame (the longest
// prefix of that order), `truncated` set when anything was cut.
response::StorageListing fit_storage_listing(payloads::StorageListingPayload listing,
                                             std::size_t limit = kMaxFrameBody);

}  // namespace quorvane::root_helper
