// Feeds one input to every parser of the health sources and checks the promises they make
// about their results.
#include "core/base/unicode.hpp"
#include "core/health/cpu_times_parser.hpp"
#include "core/health/failed_units_parser.hpp"
#include "core/health/loadavg_parser.hpp"
#include "core/health/mandatory_access_control.hpp"
#include "core/health/meminfo_parser.hpp"
#include "core/health/net_dev_parser.hpp"
#include "core/health/proc_text.hpp"
#include "core/health/uptime_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::health;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto uptime = parse_uptime(text); uptime && *uptime < 1) std::abort();
    static_cast<void>(parse_loadavg(text));
    if (auto memory = parse_meminfo(text);
        memory && memory->memory_available_bytes > memory->memory_total_bytes) {
        std::abort();
    }
    if (auto value = meminfo_value(text, "MemTotal:"); value && *value % 1024 != 0) std::abort();
    if (auto times = parse_cpu_times(text)) {
        // Both halves of the input as two readings: the share stays within 0 to 100.
        auto later = parse_cpu_times(text.substr(size / 2));
        if (later) {
            double percent = cpu_usage_percent(*times, *later);
            if (!(percent >= 0.0 && percent <= 100.0)) std::abort();
        }
    }
    static_cast<void>(parse_net_dev(text));
    static_cast<void>(count_failed_units(text));
    static_cast<void>(mandatory_access_control(text, text));
    static_cast<void>(mandatory_access_control(std::nullopt, text));

    if (trim(text).size() > text.size()) std::abort();
    for (std::string_view field : split_fields(text)) {
        if (field.empty() || white_space_length(field, 0) != 0) std::abort();
    }
    static_cast<void>(parse_float(text));
    static_cast<void>(parse_unsigned(text));
    static_cast<void>(quorvane::base::is_valid_utf8(text));
    return 0;
}
