#pragma once

#include "core/services/service_error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::services {

// The unit names of `systemctl list-units --plain --no-legend --full` output: the first column
// of every line that is not blank. A name that breaks the unit-name rule fails with
// `InvalidData`.
Result<std::vector<std::string>> parse_listed_units(std::string_view output);

// The unit names of `systemctl list-unit-files --no-legend` output (name, state, preset): every
// name except aliases (state "alias") and templates ("name@.service"). A line without a state,
// or a name that breaks the unit-name rule, fails with `InvalidData`.
Result<std::vector<std::string>> parse_unit_files(std::string_view output);

}  // namespace quorvane::services
