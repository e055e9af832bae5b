#pragma once

#include "core/health/health_error.hpp"

#include <string_view>

namespace quorvane::health {

struct LoadAverages {
    double one = 0;
    double five = 0;
    double fifteen = 0;
};

// The 1-, 5- and 15-minute load averages from the text of /proc/loadavg.
Result<LoadAverages> parse_loadavg(std::string_view text);

}  // namespace quorvane::health
