#pragma once

#include "core/payloads/containers_records.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/validation_error.hpp"

namespace quorvane::validation {

// Leaves out the records that break their rules or repeat a key kept before them: a container's
// or network's id, a volume's name, an image's id together with its repository and tag (an
// image under two tags is two records).
LeftOut leave_out_invalid_containers(payloads::ContainersListingPayload& listing);

// Checked by the container inventory and again by the container routes before they answer.
Result<> validate_containers_listing(const payloads::ContainersListingPayload& listing);

}  // namespace quorvane::validation
