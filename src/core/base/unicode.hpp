#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// The text without leading and trailing Unicode White_Space characters. Bytes that are not
// well-formed UTF-8 count as non-space.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// The length in bytes of the Unicode White_Space character that starts at byte `at`, or 0 when
// none does (bytes that are not well-formed UTF-8 count as non-space).
std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept;
// The words of the text, split at runs of Unicode White_Space characters; no empty words. Bytes
// that are not well-formed UTF-8 count as non-space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// True when the text holds a C0 control (U+0000 to U+001F), DEL (U+007F) or a C1 control
// (U+0080 to U+009F).
bool has_control_character(std::string_view text) noexcept;

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement per maximal
// ill-formed part, the way paths are shown to users.
std::string to_display_lossy(std::string_view text);

}  // namespace quorvane::base
