#pragma once

#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <string_view>

namespace quorvane::validation {

// The bounded-text rule with the same path and maximum, then, once more, no NUL, line feed or
// carriage return anywhere. The second step repeats what the first already refuses; it stays so
// that a later change of the bounded-text rule cannot let a line break into a crontab or a unit.
Result<> check_single_line_text(std::string_view text, FieldPath field, std::size_t max_chars);

}  // namespace quorvane::validation
