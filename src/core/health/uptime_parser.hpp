#pragma once

#include "core/health/health_error.hpp"

#include <cstdint>
#include <string_view>

namespace quorvane::health {

// The whole seconds since boot from the text of /proc/uptime, at least 1.
Result<std::uint64_t> parse_uptime(std::string_view text);

}  // namespace quorvane::health
