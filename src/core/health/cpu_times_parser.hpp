#pragma once

#include "core/health/health_error.hpp"

#include <cstdint>
#include <string_view>

namespace quorvane::health {

// Cumulative CPU times in clock ticks.
struct CpuTimes {
    std::uint64_t total = 0;
    std::uint64_t idle = 0;  // idle plus iowait
};

// The aggregate times from the first line of /proc/stat.
Result<CpuTimes> parse_cpu_times(std::string_view text);

// The share of non-idle time between two readings, 0 to 100.
double cpu_usage_percent(CpuTimes first, CpuTimes second) noexcept;

}  // namespace quorvane::health
