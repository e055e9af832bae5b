#include "core/health/uptime_parser.hpp"

#include "core/health/proc_text.hpp"

#include <cmath>

namespace quorvane::health {

Result<std::uint64_t> parse_uptime(std::string_view text) {
    auto fields = split_fields(text);
    if (fields.empty()) return HealthErrorKind::Invalid;
    auto seconds = parse_float(fields[0]);
    if (!seconds) return HealthErrorKind::Invalid;
    // A NaN compares false everywhere and so ends up as 1, like any value below 1.
    if (!(*seconds >= 1.0)) return std::uint64_t{1};
    // 2^64 is exactly representable; anything at or above it saturates.
    if (*seconds >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(*seconds);
}

}  // namespace quorvane::health
