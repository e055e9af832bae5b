#pragma once

#include <string_view>
#include <vector>

namespace quorvane::network {

// Whether the UTF-8 character at the start of `text` is Unicode White_Space; its length in
// bytes goes to `length` (1 for a byte that starts no well-formed character, which is not space).
bool starts_with_unicode_space(std::string_view text, std::size_t& length) noexcept;

// The pieces between runs of Unicode white space; leading and trailing space gives no pieces.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// The lines of a tool's output: split at line feeds, a carriage return before one removed, a
// last line without a line feed kept, nothing after a final line feed.
std::vector<std::string_view> output_lines(std::string_view text);

}  // namespace quorvane::network
