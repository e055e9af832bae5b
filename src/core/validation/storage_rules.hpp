#pragma once

#include "core/payloads/storage.hpp"
#include "core/validation/validation_error.hpp"

namespace quorvane::validation {

// Checked where a storage listing is built and again before it is returned.
Result<> validate_storage_listing(const payloads::StorageListingPayload& listing);

}  // namespace quorvane::validation
