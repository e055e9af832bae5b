#pragma once

#include "core/payloads/services_records.hpp"
#include "core/services/service_error.hpp"
#include "core/validation/listing_filter.hpp"

#include <string_view>
#include <vector>

namespace quorvane::services {

struct ServiceUnits {
    std::vector<payloads::ServiceUnitPayload> units;  // in output order
    validation::LeftOut left_out;                     // units that broke the unit rule
};

// The units of `systemctl show` output (blocks of Key=Value lines, a blank line between units).
// Blocks without keys, and blocks without an `Id` or with an empty one, name no unit; a unit
// that breaks the unit rule (its name, a missing or malformed state, a control character or an
// overlong text) is left out and counted. A line without "=" or a `MainPID` that is no unsigned
// 32-bit number fails the whole parse with `InvalidData`. A key given twice in a block keeps its
// last value.
Result<ServiceUnits> parse_service_units(std::string_view output);

}  // namespace quorvane::services
