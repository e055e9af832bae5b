#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::logs {

// The text with every character below U+0020 except tab and line feed, and every character from
// U+007F to U+009F, replaced by U+FFFD, then cut to its longest beginning of at most `max_bytes`
// bytes that ends on a character boundary. `text` is well-formed UTF-8.
std::string sanitize_and_truncate(std::string_view text, std::size_t max_bytes);

}  // namespace quorvane::logs
