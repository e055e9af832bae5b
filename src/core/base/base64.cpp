#include "core/base/base64.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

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

// Every pair of symbols for twelve bits: three bytes are encoded by two lookups.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return table;
}
constexpr auto kPairs = make_pair_table();

std::string encode(const std::uint8_t* data, std::size_t size) {
    std::string out((size + 2) / 3 * 4, '\0');
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, o += 4) {
        const std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        std::memcpy(o, kPairs[v >> 12].data(), 2);
        std::memcpy(o + 2, kPairs[v & 0xfff].data(), 2);
    }
    if (size - i == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = '=';
        o[3] = '=';
    } else if (size - i == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = '=';
    }
    return out;
}

// The last data symbol carries bits beyond the data that are not zero.
Base64Error last_symbol_error(std::string_view text, std::size_t offset) {
    return {Base64ErrorKind::InvalidLastSymbol, offset, static_cast<std::uint8_t>(text[offset])};
}

// The value of each symbol shifted to its place in a group of four, with kGroupInvalid for
// anything else, so that a group is four lookups or-ed together.
constexpr std::uint32_t kGroupInvalid = 0x8000'0000U;
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_group_tables() {
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (std::size_t place = 0; place < 4; ++place) {
        for (std::size_t c = 0; c < 256; ++c) {
            const std::uint8_t v = kDecode[c];
            tables[place][c] = v == kInvalid ? kGroupInvalid : std::uint32_t{v} << (18 - 6 * place);
        }
    }
    return tables;
}
constexpr auto kGroup = make_group_tables();

// Decodes `text`, writing the bytes to `out` (room for text.size() / 4 * 3 bytes) when kWrite
// holds and only checking it otherwise: the number of bytes, or why the text is not canonical
// base64.
template <bool kWrite>
Result<std::size_t, Base64Error> decode_into(std::string_view text, std::uint8_t* out) {
    if (text.size() % 4 != 0) return Base64Error{Base64ErrorKind::InvalidLength};
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = (text[text.size() - 2] == '=') ? 2 : 1;
    }
    const std::size_t symbols = text.size() - padding;
    const std::size_t size = text.size() / 4 * 3 - padding;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());

    // Whole groups of four symbols; a group with an invalid symbol is left to the loop below,
    // which says which symbol it is. All but the last group store four bytes at once, the
    // fourth overwritten by the next group.
    std::size_t i = 0;
    const std::size_t whole = symbols / 4 * 4;
    for (; i < whole; i += 4) {
        const std::uint32_t v =
            kGroup[0][in[i]] | kGroup[1][in[i + 1]] | kGroup[2][in[i + 2]] | kGroup[3][in[i + 3]];
        if ((v & kGroupInvalid) != 0) break;
        if constexpr (kWrite) {
            if (std::endian::native == std::endian::little && i + 4 < text.size()) {
                const std::uint32_t in_order = __builtin_bswap32(v << 8);
                std::memcpy(out, &in_order, 4);
            } else {
                out[0] = static_cast<std::uint8_t>(v >> 16);
                out[1] = static_cast<std::uint8_t>(v >> 8);
                out[2] = static_cast<std::uint8_t>(v);
            }
            out += 3;
        }
    }
    std::uint32_t acc = 0;
    for (; i < symbols; ++i) {
        const std::uint8_t v = kDecode[in[i]];
        if (v == kInvalid) {
            // An "=" before the last one or two positions is misplaced padding.
            if (text[i] == '=') return Base64Error{Base64ErrorKind::InvalidPadding};
            return Base64Error{Base64ErrorKind::InvalidSymbol, i, in[i]};
        }
        acc = (acc << 6) | v;
        if (i % 4 == 3) {
            if constexpr (kWrite) {
                out[0] = static_cast<std::uint8_t>(acc >> 16);
                out[1] = static_cast<std::uint8_t>(acc >> 8);
                out[2] = static_cast<std::uint8_t>(acc);
                out += 3;
            }
            acc = 0;
        }
    }
    // What remains is the last group: two symbols carry one byte and four unused bits, three
    // carry two bytes and two unused bits; the unused bits must be zero to be canonical.
    if (padding == 2) {
        if ((acc & 0x0f) != 0) return last_symbol_error(text, symbols - 1);
        if constexpr (kWrite) out[0] = static_cast<std::uint8_t>(acc >> 4);
    } else if (padding == 1) {
        if ((acc & 0x03) != 0) return last_symbol_error(text, symbols - 1);
        if constexpr (kWrite) {
            out[0] = static_cast<std::uint8_t>(acc >> 10);
            out[1] = static_cast<std::uint8_t>(acc >> 2);
        }
    }
    return size;
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size());
}

std::string encode_base64(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Result<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    auto size = decode_into<true>(text, out.data());
    if (!size) return size.error();
    out.resize(*size);
    return out;
}

Result<std::size_t, Base64Error> check_base64(std::string_view text) {
    return decode_into<false>(text, nullptr);
}

}  // namespace quorvane::base
