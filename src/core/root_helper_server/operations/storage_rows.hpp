#pragma once

#include "core/root_helper/wire_frame.hpp"
#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

// The storage listing, trimmed to the frame.
BranchResult<root_helper::request::StorageList> list_storage(
    root_helper::request::StorageList&& request, RootHelperState& state);

// The listing as answered: devices first, then mounts, as many as fit one frame (the longest
// prefix of that order), `truncated` set when anything was cut.
root_helper::response::StorageListing fit_storage_listing(
    payloads::StorageListingPayload listing, std::size_t limit = root_helper::kMaxFrameBody);

}  // namespace quorvane::root_helper_server
