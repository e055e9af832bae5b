#pragma once

// Word-at-a-time scans over text for the bytes a JSON string treats specially. Long strings
// (base64 file chunks of 43,692 characters) are mostly plain ASCII, which these skip eight bytes
// at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvane::json::detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t load_word(const char* p) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of each byte of `word` that equals `byte`, and maybe of a byte after one that does
// (enough to say whether any does).
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) noexcept {
    const std::uint64_t x = word ^ (kOnes * byte);
    return (x - kOnes) & ~x & kHighs;
}

// The length of the leading run of `text` with no byte below 0x20, no '"', no '\\' and no byte
// of 0x80 or more: the bytes a JSON string writes as they are.
inline std::size_t plain_ascii_prefix(std::string_view text) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        const std::uint64_t word = load_word(text.data() + i);
        // (word - 0x20 in each byte) sets the high bit of a byte below 0x20 or of 0x80 and more
        // (together with the word's own high bits).
        const std::uint64_t special = ((word - kOnes * 0x20) | word) & kHighs;
        if ((special | bytes_equal(word, '"') | bytes_equal(word, '\\')) != 0) break;
    }
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++i;
    }
    return i;
}

// The length of the leading run of `text` with no '"' and no '\\': the inside of a string's
// source text up to its end or its next escape.
inline std::size_t quote_free_prefix(std::string_view text) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        const std::uint64_t word = load_word(text.data() + i);
        if ((bytes_equal(word, '"') | bytes_equal(word, '\\')) != 0) break;
    }
    while (i < text.size() && text[i] != '"' && text[i] != '\\') ++i;
    return i;
}

// The length of the leading run of `text` that is ASCII (no byte of 0x80 or more).
inline std::size_t ascii_prefix(std::string_view text) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        if ((load_word(text.data() + i) & kHighs) != 0) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

}  // namespace quorvane::json::detail
