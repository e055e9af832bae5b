#pragma once

#include "core/system_facts/system_root.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::local_https {

// The inventory's memory in bytes from a /proc/meminfo text: the second white-space field of
// the first line that begins with "MemTotal:" (a carriage return before the line feed dropped),
// an unsigned decimal (one leading "+" allowed) below 2^54, times 1024. Nothing when any step
// fails.
std::optional<std::uint64_t> parse_mem_total_bytes(std::string_view meminfo);

// The same read from /proc/meminfo below `root`; 1 when the file or the line fails.
std::uint64_t inventory_memory_bytes(const system_facts::SystemRoot& root);

}  // namespace quorvane::local_https
