#include "core/health/proc_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quorvane::health {

namespace {

constexpr unsigned char byte_at(std::string_view text, std::size_t pos) noexcept {
    return static_cast<unsigned char>(text[pos]);
}

constexpr bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Decides between infinity and zero for a number whose magnitude lies outside the range of a
// double: the position of its first significant digit plus its exponent tells which side.
bool magnitude_overflows(std::string_view number) noexcept {
    std::int64_t position = 0;  // decimal exponent of the first significant digit, plus one
    bool seen_point = false;
    bool seen_significant = false;
    std::size_t i = 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        char c = number[i];
        if (c == '.') {
            seen_point = true;
        } else if (!seen_significant) {
            if (c != '0') {
                seen_significant = true;
                if (!seen_point) ++position;
            } else if (seen_point) {
                --position;
            }
        } else if (!seen_point) {
            ++position;
        }
    }
    if (!seen_significant) return false;
    std::int64_t exponent = 0;
    if (i < number.size()) {
        ++i;
        bool negative = false;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
            negative = number[i] == '-';
            ++i;
        }
        for (; i < number.size(); ++i) {
            exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
        }
        if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
}

}  // namespace

std::size_t white_space_length(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size()) return 0;
    const unsigned char b0 = byte_at(text, pos);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    const std::size_t left = text.size() - pos;
    if (b0 == 0xC2 && left >= 2) {
        const unsigned char b1 = byte_at(text, pos + 1);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    if (left < 3) return 0;
    const unsigned char b1 = byte_at(text, pos + 1);
    const unsigned char b2 = byte_at(text, pos + 2);
    if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
    if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
    if (b0 != 0xE2) return 0;
    if (b1 == 0x80) {
        // U+2000 to U+200A, U+2028, U+2029, U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    }
    return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
}

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (std::size_t n = white_space_length(text, begin)) begin += n;
    // Scanning forward keeps multi-byte characters whole; remember where the last non-space ended.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        if (std::size_t n = white_space_length(text, pos)) {
            pos += n;
        } else {
            end = ++pos;
        }
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::optional<std::string_view> first_line(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    std::size_t start = 0;
    bool in_field = false;
    while (pos < line.size()) {
        if (std::size_t n = white_space_length(line, pos)) {
            if (in_field) fields.push_back(line.substr(start, pos - start));
            in_field = false;
            pos += n;
        } else {
            if (!in_field) start = pos;
            in_field = true;
            ++pos;
        }
    }
    if (in_field) fields.push_back(line.substr(start));
    return fields;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view field) noexcept {
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (!is_ascii_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<double> parse_float(std::string_view field) noexcept {
    bool negative = false;
    if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
        negative = field[0] == '-';
        field.remove_prefix(1);
    }
    // from_chars would take a second sign, "nan(...)" and hexadecimal forms; none is decimal.
    if (field.empty() || field[0] == '+' || field[0] == '-' ||
        field.find('(') != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value,
                                     std::chars_format::general);
    if (end != field.data() + field.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        value = magnitude_overflows(field) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace quorvane::health
