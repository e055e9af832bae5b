#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The text rules shared by the parsers of the health sources. The parsers see whatever bytes a
// file holds; nothing here assumes valid UTF-8, so a fuzzer may feed them anything.
namespace quorvane::health {

// Length in bytes of the Unicode white-space character that starts at `pos`, or 0.
std::size_t white_space_length(std::string_view text, std::size_t pos) noexcept;

// The text without surrounding Unicode white space.
std::string_view trim(std::string_view text) noexcept;

// Lines end at a line feed; a carriage return just before it is dropped; a last line without a
// line feed counts, an empty rest after the last line feed does not.
std::vector<std::string_view> split_lines(std::string_view text);

// The first line, or nothing when the text is empty.
std::optional<std::string_view> first_line(std::string_view text) noexcept;

// The non-empty pieces of a line between runs of Unicode white space.
std::vector<std::string_view> split_fields(std::string_view line);

// Plain decimal digits with an optional leading "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view field) noexcept;

// A decimal floating-point text with an optional sign and exponent, or "inf", "infinity", "nan"
// in any case. A magnitude too large for a double reads as infinity, one too small as zero.
std::optional<double> parse_float(std::string_view field) noexcept;

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace quorvane::health
