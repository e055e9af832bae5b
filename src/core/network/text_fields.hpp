#pragma once

#include <string_view>
#include <vector>

namespace quorvane::network {

// The lines of a tool's output: split at line feeds, a carriage return before one removed, a
// last line without a line feed kept, nothing after a final line feed.
std::vector<std::string_view> output_lines(std::string_view text);

}  // namespace quorvane::network
