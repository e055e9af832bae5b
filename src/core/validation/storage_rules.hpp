#pragma once

#include "core/payloads/storage_records.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <string_view>

namespace quorvane::validation {

// The most mount points one device record holds.
inline constexpr std::size_t kMaxDeviceMountPoints = 32;

// A device's mount point as a listing holds it: a path from "/", or "[SWAP]".
bool is_listed_mount_point(std::string_view point) noexcept;

// Leaves out the devices and mounts that break their record rules. Identities repeated are the
// listing's own matter: it merges them before it is checked.
LeftOut leave_out_invalid_storage(payloads::StorageListingPayload& listing);

// Checked where a storage listing is built and again before it is returned.
Result<> validate_storage_listing(const payloads::StorageListingPayload& listing);

}  // namespace quorvane::validation
