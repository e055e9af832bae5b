#pragma once

#include "core/base/error.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base {

enum class Base64ErrorKind { InvalidLength, InvalidSymbol, InvalidPadding, InvalidLastSymbol };

constexpr std::string_view kind_name(Base64ErrorKind kind) noexcept {
    using enum Base64ErrorKind;
    switch (kind) {  // no default: a kind without a name does not build
    case InvalidLength: return "InvalidLength";
    case InvalidSymbol: return "InvalidSymbol";
    case InvalidPadding: return "InvalidPadding";
    case InvalidLastSymbol: return "InvalidLastSymbol";
    }
    return "Unknown";
}

// The decoder's error: what was wrong and, for a symbol, where. `Cause::of` takes it like a
// module error, so wrapping errors print its message.
class Base64Error {
public:
    Base64Error() = default;
    Base64Error(Base64ErrorKind kind, std::size_t offset = 0, std::uint8_t byte = 0) noexcept
        : kind_(kind), offset_(offset), byte_(byte) {}

    Base64ErrorKind kind() const noexcept { return kind_; }
    std::string_view name() const noexcept { return kind_name(kind_); }
    // The position and value of the offending symbol (InvalidSymbol, InvalidLastSymbol).
    std::size_t offset() const noexcept { return offset_; }
    std::uint8_t byte() const noexcept { return byte_; }

    std::string message() const {
        using enum Base64ErrorKind;
        switch (kind_) {
        case InvalidLength: return "invalid input length";
        case InvalidSymbol: return fmt::format("invalid symbol {}, offset {}", byte_, offset_);
        case InvalidPadding: return "invalid padding";
        case InvalidLastSymbol:
            return fmt::format("invalid last symbol {}, offset {}", byte_, offset_);
        }
        return "unknown base64 error";
    }
    const Cause* lower() const noexcept { return nullptr; }

    friend bool operator==(const Base64Error&, const Base64Error&) = default;

private:
    Base64ErrorKind kind_ = Base64ErrorKind::InvalidLength;
    std::size_t offset_ = 0;
    std::uint8_t byte_ = 0;
};

// Standard alphabet with "=" padding, no line breaks.
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

// Decodes only the canonical standard form: the standard alphabet, length a multiple of 4, one or
// two "=" exactly where the data ends, zero bits in the unused low bits of the last symbol, no
// white space. Every accepted text is therefore the encoding of its result, byte for byte.
Result<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text);

// What decode_base64 would say of `text` without making the bytes: their number, or the same
// error.
Result<std::size_t, Base64Error> check_base64(std::string_view text);

}  // namespace quorvane::base
