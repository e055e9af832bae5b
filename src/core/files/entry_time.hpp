#pragma once

#include "core/base/rfc3339.hpp"

#include <time.h>

#include <optional>

namespace quorvane::files {

// The modification time of a status, or none when the system reports no valid value (a
// nanosecond field of 1,000,000,000 or more, or a negative one) or one whose year falls outside
// 0000 to 9999, which the written form cannot carry.
std::optional<base::DateTime> modified_at(const struct timespec& time) noexcept;

}  // namespace quorvane::files
