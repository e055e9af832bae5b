#pragma once

#include "core/payloads/storage.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>

namespace quorvane::validation {

// The most mount points one device record holds.
inline constexpr std::size_t kMaxDeviceMountPoints = 32;

// Leaves out the devices and mounts that break their record rules. Identities repeated are the
// listing's own matter: it merges them before it is checked.
LeftOut leave_out_invalid_storage(payloads::StorageListingPayload& listing);

// Checked where a storage listing is built and again before it is returned.
Result<> validate_storage_listing(const payloads::StorageListingPayload& listing);

}  // namespace quorvane::validation
