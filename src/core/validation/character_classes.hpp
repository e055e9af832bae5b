#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane::validation {

// Unicode white space as the text rules trim it.
constexpr bool is_unicode_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// C0 and C1 controls and DEL; tab, line feed and carriage return included.
constexpr bool is_control(char32_t c) noexcept {
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

// 0-9.
constexpr bool is_digit(char b) noexcept {
    return b >= '0' && b <= '9';
}

// a-z, A-Z, 0-9.
constexpr bool is_letter_or_digit(char b) noexcept {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || is_digit(b);
}

// a-z, 0-9, ".", "_", "-".
constexpr bool is_lower_word_byte(char b) noexcept {
    return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '.' || b == '_' || b == '-';
}

// The first byte of a user name: a-z or "_".
constexpr bool is_user_first_byte(char b) noexcept {
    return (b >= 'a' && b <= 'z') || b == '_';
}

// Any further byte of a user name: a-z, 0-9, "_" or "-".
constexpr bool is_user_rest_byte(char b) noexcept {
    return is_user_first_byte(b) || (b >= '0' && b <= '9') || b == '-';
}

// Decodes the scalar value at `pos` and advances past it. Overlong forms, surrogates, values past
// U+10FFFF and cut sequences give nothing; text that is not UTF-8 is never valid text.
constexpr std::optional<char32_t> next_scalar(std::string_view text, std::size_t& pos) noexcept {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, value = lead & 0x1fu, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, value = lead & 0x0fu, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - pos < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xc0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3fu);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return std::nullopt;
    }
    pos += length;
    return value;
}

}  // namespace quorvane::validation
