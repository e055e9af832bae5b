#include "core/base/base64.hpp"

#include <array>
#include <cstddef>

namespace quorvane::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return table;
}
constexpr auto kDecode = make_decode_table();

std::string encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    if (size - i == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (size - i == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

// The last data symbol carries bits beyond the data that are not zero.
Base64Error last_symbol_error(std::string_view text, std::size_t offset) {
    return {Base64ErrorKind::InvalidLastSymbol, offset, static_cast<std::uint8_t>(text[offset])};
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size());
}

std::string encode_base64(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Result<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return Base64Error{Base64ErrorKind::InvalidLength};
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = (text[text.size() - 2] == '=') ? 2 : 1;
    }
    const std::size_t symbols = text.size() - padding;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const std::uint8_t v = kDecode[static_cast<unsigned char>(text[i])];
        if (v == kInvalid) {
            // An "=" before the last one or two positions is misplaced padding.
            if (text[i] == '=') return Base64Error{Base64ErrorKind::InvalidPadding};
            return Base64Error{Base64ErrorKind::InvalidSymbol, i,
                               static_cast<std::uint8_t>(text[i])};
        }
        acc = (acc << 6) | v;
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
        }
    }
    // What remains is the last group: two symbols carry one byte and four unused bits, three
    // carry two bytes and two unused bits; the unused bits must be zero to be canonical.
    if (padding == 2) {
        if ((acc & 0x0f) != 0) return last_symbol_error(text, symbols - 1);
        out.push_back(static_cast<std::uint8_t>(acc >> 4));
    } else if (padding == 1) {
        if ((acc & 0x03) != 0) return last_symbol_error(text, symbols - 1);
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
    }
    return out;
}

}  // namespace quorvane::base
