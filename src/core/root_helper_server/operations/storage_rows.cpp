/*
 * Lists block devices and mounts and trims the two lists together to the frame. They are treated
 * as one sequence, devices before mounts, so a cut takes mounts first and reaches the devices once
 * no mount is left. Sizes come from running sums made once per list, which spares encoding the
 * whole answer for each length tried.
 */
#include "core/root_helper_server/operations/storage_rows.hpp"

#include "core/root_helper_server/frame_fit.hpp"
#include "core/storage/storage.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorvane::root_helper_server {

namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperResponse;

namespace {

// The running sums of the encoded sizes of a list's entries.
template <class T>
std::vector<std::size_t> encoded_sums(const std::vector<T>& entries) {
    // One element longer than the list: sums[n] is the size of the first n entries, and sums[0]
    // stays zero for none.
    std::vector<std::size_t> sums(entries.size() + 1, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        sums[i + 1] = sums[i] + json::write(entries[i]).size();
    }
    return sums;
}

// The entries of a list of n of them and the commas between.
std::size_t list_size(const std::vector<std::size_t>& sums, std::size_t n) {
    // Commas are counted for each list by itself: three devices and two mounts need 2 + 1 = 3, not
    // the 4 of a single list of five. An empty list needs none.
    return sums[n] + (n > 0 ? n - 1 : 0);
}

}  // namespace

response::StorageListing fit_storage_listing(payloads::StorageListingPayload listing,
                                             std::size_t limit) {
    const std::size_t devices = listing.devices.size();
    const std::size_t count = devices + listing.mounts.size();
    // Each entry is encoded once; the answer is the empty answer and the two lists.
    response::StorageListing empty;
    empty.payload.truncated = true;
    const std::size_t head = encoded_size(RootHelperResponse(empty));
    const auto device_sums = encoded_sums(listing.devices);
    const auto mount_sums = encoded_sums(listing.mounts);
    // Here n counts through both lists. With three devices and five mounts, n = 2 means two
    // devices and no mounts, and n = 5 means three devices and two mounts.
    const auto size = [&](std::size_t n) {
        const std::size_t kept_devices = std::min(n, devices);
        return head + list_size(device_sums, kept_devices) +
               list_size(mount_sums, n - kept_devices);
    };
    const std::size_t kept = fitting_prefix(count, size, limit);
    if (kept < count) {
        listing.devices.resize(std::min(kept, devices));
        // Must follow the cut of the devices, as it takes their new count. With three devices and
        // kept = 2, the devices shrink to 2 and the mounts to 2 - 2 = 0; with the old count, 2 - 3
        // would wrap round to a huge size.
        listing.mounts.resize(kept - listing.devices.size());
        listing.truncated = true;
    }
    return response::StorageListing{std::move(listing)};
}

ExecutorError ExecutorError::of(const storage::StorageError& error) noexcept {
    return {ExecutorErrorKind::Storage, failure_code(error.kind())};
}

// Bad JSON from the tools counts as Failed here; Invalid is left for Validation alone.
RootHelperFailureCode failure_code(storage::StorageErrorKind kind) noexcept {
    using enum storage::StorageErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case Validation: return Code::Invalid;
    case FindmntFailed:
    case LsblkFailed:
    case Json:
    case FindmntOutputTooLarge:
    case LsblkOutputTooLarge:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

// The request has nothing that is read here, so its parameter stays unnamed; the answer depends on
// what the runner reports.
BranchResult<request::StorageList> list_storage(request::StorageList&&, RootHelperState& state) {
    auto listing = storage::storage_list(*state.runner);
    if (!listing) return ExecutorError::of(listing.error());
    return fit_storage_listing(std::move(*listing));
}

}  // namespace quorvane::root_helper_server
