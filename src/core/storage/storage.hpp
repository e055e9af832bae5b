#pragma once

// The storage listing as the root helper makes it: findmnt, then lsblk, then the listing from
// both outputs.

#include "core/command/runner.hpp"
#include "core/payloads/storage_records.hpp"
#include "core/storage/storage_error.hpp"

#include <chrono>
#include <cstddef>

namespace quorvane::storage {

inline constexpr std::size_t kMaxToolOutputBytes = 4'194'304;

// Each tool's time limit: statfs on a dead network server blocks findmnt, and the request with
// it. On expiry the tool's process group is killed and the listing fails. Tests give short ones.
struct StorageBounds {
    std::chrono::milliseconds findmnt_time_limit{20'000};
    std::chrono::milliseconds lsblk_time_limit{20'000};
};

// Runs findmnt (when it fails, lsblk is not run), then lsblk, and builds the listing.
Result<payloads::StorageListingPayload> storage_list(command::Runner& runner,
                                                     const StorageBounds& bounds = {});

}  // namespace quorvane::storage
