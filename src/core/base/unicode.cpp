#include "core/base/unicode.hpp"

#include <cstddef>
#include <cstdint>

namespace quorvane::base {
namespace {

struct Decoded {
    char32_t code_point = 0;
    // Bytes taken: the sequence's length when it is well-formed; otherwise the length of the
    // longest prefix that could still have started a valid sequence (at least 1).
    std::size_t length = 1;
    bool valid = false;
};

Decoded decode_at(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need = 0;
    char32_t value = 0;
    // The second byte's range depends on the lead byte; this keeps out overlong forms,
    // surrogates and values past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 1;
        value = lead & 0x1fU;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 2;
        value = lead & 0x0fU;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 3;
        value = lead & 0x07U;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return {};
    }

    std::size_t taken = 1;
    for (std::size_t k = 0; k < need; ++k) {
        const std::size_t i = at + 1 + k;
        if (i >= text.size()) return {0, taken, false};
        const std::uint8_t b = byte(i);
        const std::uint8_t lo = (k == 0) ? low : std::uint8_t{0x80};
        const std::uint8_t hi = (k == 0) ? high : std::uint8_t{0xbf};
        if (b < lo || b > hi) return {0, taken, false};
        value = (value << 6) | (b & 0x3fU);
        ++taken;
    }
    return {value, taken, true};
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The start of the code point that ends at `end` (exclusive), when the bytes before it form one.
bool last_code_point(std::string_view text, std::size_t end, std::size_t& start,
                     char32_t& code_point) noexcept {
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        const std::size_t at = end - len;
        const auto b = static_cast<std::uint8_t>(text[at]);
        if ((b & 0xc0U) == 0x80U) continue;  // a continuation byte: look further back
        const Decoded d = decode_at(text, at);
        if (!d.valid || d.length != len) return false;
        start = at;
        code_point = d.code_point;
        return true;
    }
    return false;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const Decoded d = decode_at(text, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_at(text, begin);
        if (!d.valid || !is_white_space(d.code_point)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = 0;
        char32_t c = 0;
        if (!last_code_point(text, end, start, c) || start < begin || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept {
    if (at >= text.size()) return 0;
    const Decoded d = decode_at(text, at);
    return d.valid && is_white_space(d.code_point) ? d.length : 0;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t word_start = 0;
    bool in_word = false;
    while (i < text.size()) {
        const Decoded d = decode_at(text, i);
        const bool space = d.valid && is_white_space(d.code_point);
        if (space && in_word) words.push_back(text.substr(word_start, i - word_start));
        if (!space && !in_word) word_start = i;
        in_word = !space;
        i += d.length;
    }
    if (in_word) words.push_back(text.substr(word_start));
    return words;
}

bool has_control_character(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const Decoded d = decode_at(text, i);
        if (d.valid && (d.code_point <= 0x1f || (d.code_point >= 0x7f && d.code_point <= 0x9f))) {
            return true;
        }
        i += d.length;
    }
    return false;
}

std::string to_display_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Decoded d = decode_at(text, i);
        if (d.valid) {
            out.append(text.substr(i, d.length));
        } else {
            out.append("\xef\xbf\xbd");
        }
        i += d.length;
    }
    return out;
}

}  // namespace quorvane::base
