#pragma once

#include "core/payloads/services.hpp"
#include "core/services/service_error.hpp"

#include <string_view>
#include <vector>

namespace quorvane::services {

// The units of `systemctl show` output (blocks of Key=Value lines, a blank line between units),
// in output order. Blocks without keys, and blocks without an `Id` or with an empty one, are
// skipped; anything else that is not a valid unit record fails the whole parse with
// `InvalidData`. A key given twice in a block keeps its last value.
Result<std::vector<payloads::ServiceUnitPayload>> parse_service_units(std::string_view output);

}  // namespace quorvane::services
