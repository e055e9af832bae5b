#pragma once

#include "core/payloads/services_records.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvane::validation {

inline constexpr std::size_t kMaxServiceUnits = 512;

// The unit-name rule: 8 to 256 bytes ending in ".service", no leading dot, and only ASCII letters,
// digits, "-", ".", ":", "@", "\" and "_". Always reports "services.unit.name".
Result<> check_service_name(std::string_view name);

// A load, active, sub or unit-file state: 1 to 80 bytes of a-z, 0-9, "_" and "-". Always reports
// "services.unit.state".
Result<> check_unit_state(std::string_view state);

Result<> validate_service_unit(const payloads::ServiceUnitPayload& unit);

// At most 512 units, each valid, no unit name twice.
Result<> validate_services_listing(std::span<const payloads::ServiceUnitPayload> units);

}  // namespace quorvane::validation
