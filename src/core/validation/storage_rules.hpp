#pragma once

#include "core/payloads/storage.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>

namespace quorvane::validation {

// The most mount points one device record holds.
inline constexpr std::size_t kMaxDeviceMountPoints = 32;

// Checked where a storage listing is built and again before it is returned.
Result<> validate_storage_listing(const payloads::StorageListingPayload& listing);

}  // namespace quorvane::validation
