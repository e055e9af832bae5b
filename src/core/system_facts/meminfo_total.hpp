#pragma once

#include "core/system_facts/system_root.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::system_facts {

// The memory the inventory route reports. The health sample reads its figures from the same file
// by a rule of its own (health/meminfo_parser.hpp), and so does total_memory_bytes
// (memory.hpp), which wants the line to end in " kB".

// The inventory's memory in bytes from a /proc/meminfo text: the second white-space field of
// the first line that begins with "MemTotal:" (a carriage return before the line feed dropped),
// an unsigned decimal (one leading "+" allowed) below 2^54, times 1024. Nothing when any step
// fails.
std::optional<std::uint64_t> parse_mem_total_bytes(std::string_view meminfo);

// The same read from /proc/meminfo below `root`; 1 when the file or the line fails.
std::uint64_t inventory_memory_bytes(const SystemRoot& root);

}  // namespace quorvane::system_facts
