#include "core/health/meminfo_parser.hpp"

#include "core/health/proc_text.hpp"

#include <algorithm>

namespace quorvane::health {

std::optional<std::uint64_t> meminfo_value(std::string_view text, std::string_view key) {
    for (std::string_view line : split_lines(text)) {
        if (!line.starts_with(key)) continue;
        auto fields = split_fields(line);
        if (fields.size() < 2) return std::nullopt;
        auto kib = parse_unsigned(fields[1]);
        if (!kib || *kib > UINT64_MAX / 1024) return std::nullopt;
        return *kib * 1024;
    }
    return std::nullopt;
}

Result<MemoryFigures> parse_meminfo(std::string_view text) {
    auto total = meminfo_value(text, "MemTotal:");
    if (!total) return HealthErrorKind::Invalid;
    auto available = meminfo_value(text, "MemAvailable:");
    if (!available) available = meminfo_value(text, "MemFree:");
    if (!available) return HealthErrorKind::Invalid;
    return MemoryFigures{
        .memory_total_bytes = *total,
        .memory_available_bytes = std::min(*total, *available),
        .swap_total_bytes = meminfo_value(text, "SwapTotal:").value_or(0),
        .swap_free_bytes = meminfo_value(text, "SwapFree:").value_or(0),
    };
}

}  // namespace quorvane::health
