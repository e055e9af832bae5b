#pragma once

#include "core/system_facts/system_root.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::system_facts {

inline constexpr std::string_view kMeminfoPath = "/proc/meminfo";

// `MemTotal` of a /proc/meminfo text in bytes; nothing when the line is missing or malformed.
std::optional<std::uint64_t> parse_mem_total(std::string_view meminfo);

// The machine's memory in bytes, 1 when it cannot be read.
std::uint64_t total_memory_bytes(const SystemRoot& root);

}  // namespace quorvane::system_facts
