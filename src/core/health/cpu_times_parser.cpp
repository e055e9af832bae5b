#include "core/health/cpu_times_parser.hpp"

#include "core/health/proc_text.hpp"

#include <algorithm>

namespace quorvane::health {

Result<CpuTimes> parse_cpu_times(std::string_view text) {
    auto line = first_line(text);
    if (!line) return HealthErrorKind::Invalid;
    auto fields = split_fields(*line);
    // The first field is the "cpu" label; it is not examined.
    if (fields.size() < 6) return HealthErrorKind::Invalid;
    CpuTimes times;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        auto ticks = parse_unsigned(fields[i]);
        if (!ticks) return HealthErrorKind::Invalid;
        times.total = saturating_add(times.total, *ticks);
        if (i == 4 || i == 5) times.idle = saturating_add(times.idle, *ticks);
    }
    return times;
}

double cpu_usage_percent(CpuTimes first, CpuTimes second) noexcept {
    if (second.total <= first.total) return 0.0;
    const std::uint64_t elapsed = second.total - first.total;
    const std::uint64_t idle = second.idle > first.idle ? second.idle - first.idle : 0;
    const std::uint64_t busy = elapsed > idle ? elapsed - idle : 0;
    const double percent = static_cast<double>(busy) / static_cast<double>(elapsed) * 100.0;
    return std::min(percent, 100.0);
}

}  // namespace quorvane::health
