#pragma once

#include <string_view>

// The text rules of the facts: files and program output may hold any bytes, so nothing here
// assumes valid UTF-8 unless it says so.
namespace quorvane::system_facts {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// The text without surrounding Unicode White_Space characters. Expects valid UTF-8.
std::string_view trim_white_space(std::string_view text) noexcept;

// True when the text holds a C0 or C1 control character or DEL (U+0000-U+001F, U+007F-U+009F).
// Expects valid UTF-8.
bool has_control_character(std::string_view text) noexcept;

}  // namespace quorvane::system_facts
