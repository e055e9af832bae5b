#pragma once

#include "core/base/error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base {

enum class Base64ErrorKind { InvalidLength, InvalidSymbol, InvalidPadding, NonZeroTrailingBits };

constexpr ErrorInfo describe(Base64ErrorKind kind) noexcept {
    using enum Base64ErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InvalidLength: return {"InvalidLength", "length is not a multiple of 4"};
    case InvalidSymbol: return {"InvalidSymbol", "invalid base64 symbol"};
    case InvalidPadding: return {"InvalidPadding", "invalid base64 padding"};
    case NonZeroTrailingBits:
        return {"NonZeroTrailingBits", "last base64 symbol has non-zero unused bits"};
    }
    return {"Unknown", "unknown base64 error"};
}

using Base64Error = Error<Base64ErrorKind>;

// Standard alphabet with "=" padding, no line breaks.
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

// Decodes only the canonical standard form: the standard alphabet, length a multiple of 4, one or
// two "=" exactly where the data ends, zero bits in the unused low bits of the last symbol, no
// white space. Every accepted text is therefore the encoding of its result, byte for byte.
Result<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text);

}  // namespace quorvane::base
