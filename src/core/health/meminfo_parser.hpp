#pragma once

#include "core/health/health_error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::health {

struct MemoryFigures {
    std::uint64_t memory_total_bytes = 0;
    std::uint64_t memory_available_bytes = 0;
    std::uint64_t swap_total_bytes = 0;
    std::uint64_t swap_free_bytes = 0;
};

// The value in bytes of a key of /proc/meminfo ("MemTotal:", colon included). Only the first
// line that starts with the key is looked at; its second field is a count of KiB.
std::optional<std::uint64_t> meminfo_value(std::string_view text, std::string_view key);

// Memory and swap figures from the text of /proc/meminfo.
Result<MemoryFigures> parse_meminfo(std::string_view text);

}  // namespace quorvane::health
