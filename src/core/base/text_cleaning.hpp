#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::base {

// Every character below U+0020 other than tab and line feed, and every character from U+007F to
// U+009F, becomes U+FFFD; a byte sequence that is not UTF-8 becomes U+FFFD too. The result is
// then cut to its longest beginning of at most `max_bytes` bytes that ends on a character
// boundary.
std::string sanitize_and_truncate(std::string_view text, std::size_t max_bytes);

// The same cleaning, but the cut keeps the end: the longest ending of at most `max_bytes` bytes
// that begins on a character boundary. Used for the tail of a tool's output, whose last lines
// (the error, the final "Complete!") matter most.
std::string sanitize_keeping_end(std::string_view text, std::size_t max_bytes);

// A field a system tool or file printed that is only shown (a process name, a GECOS, a mount
// point): every control character, tab and line feed included, and every byte sequence that is
// not UTF-8 becomes U+FFFD, so one odd byte never costs the record.
std::string shown_field(std::string_view text);

}  // namespace quorvane::base
