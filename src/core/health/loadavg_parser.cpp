#include "core/health/loadavg_parser.hpp"

#include "core/health/proc_text.hpp"

namespace quorvane::health {

Result<LoadAverages> parse_loadavg(std::string_view text) {
    auto fields = split_fields(text);
    if (fields.size() < 3) return HealthErrorKind::Invalid;
    auto one = parse_float(fields[0]);
    auto five = parse_float(fields[1]);
    auto fifteen = parse_float(fields[2]);
    if (!one || !five || !fifteen) return HealthErrorKind::Invalid;
    return LoadAverages{*one, *five, *fifteen};
}

}  // namespace quorvane::health
