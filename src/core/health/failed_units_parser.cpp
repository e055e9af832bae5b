#include "core/health/failed_units_parser.hpp"

#include "core/health/proc_text.hpp"

#include <limits>

namespace quorvane::health {

std::uint32_t count_failed_units(std::string_view output) {
    std::uint32_t count = 0;
    for (std::string_view line : split_lines(output)) {
        // A white-space character is always a complete UTF-8 sequence, so an invalid sequence
        // (which a lossy decoding would replace) is never mistaken for one.
        if (!trim(line).empty() && count < std::numeric_limits<std::uint32_t>::max()) ++count;
    }
    return count;
}

}  // namespace quorvane::health
