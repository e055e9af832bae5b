#pragma once

#include "core/payloads/system_records.hpp"
#include "core/validation/validation_error.hpp"

namespace quorvane::validation {

// The agent's own operating-system facts before identity printing and the inventory reply: the
// id as a lower-word of 1 to 80 bytes, then version, name and kernel release as bounded texts.
Result<> validate_operating_system(const payloads::OperatingSystemPayload& os);

}  // namespace quorvane::validation
