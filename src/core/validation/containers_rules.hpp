#pragma once

#include "core/payloads/containers.hpp"
#include "core/validation/validation_error.hpp"

namespace quorvane::validation {

// Checked by the container inventory and again by the container routes before they answer.
Result<> validate_containers_listing(const payloads::ContainersListingPayload& listing);

}  // namespace quorvane::validation
