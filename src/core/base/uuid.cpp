#include "core/base/uuid.hpp"

#include "core/base/random.hpp"

namespace quorvane::base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char ch) noexcept {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Reads 32 hexadecimal digits, skipping the hyphens at the positions of the 8-4-4-4-12 layout
// when `hyphenated` is set.
Result<Uuid, UuidError> parse_digits(std::string_view text, bool hyphenated) {
    Uuid::Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (ch != '-') return UuidErrorKind::InvalidGroups;
            continue;
        }
        const int value = hex_value(ch);
        if (value < 0) {
            return ch == '-' ? UuidErrorKind::InvalidGroups : UuidErrorKind::InvalidCharacter;
        }
        auto& byte = bytes[nibble / 2];
        byte = static_cast<std::uint8_t>((nibble % 2 == 0) ? value << 4 : byte | value);
        ++nibble;
    }
    return Uuid{bytes};
}

}  // namespace

Uuid Uuid::new_v4() {
    Bytes bytes{};
    fill_random_pooled(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return Uuid{bytes};
}

Result<Uuid, UuidError> Uuid::parse(std::string_view text) {
    constexpr std::string_view kUrnPrefix = "urn:uuid:";
    switch (text.size()) {
    case 32: return parse_digits(text, false);
    case 36: return parse_digits(text, true);
    case 38:
        if (text.front() != '{' || text.back() != '}') return UuidErrorKind::InvalidCharacter;
        return parse_digits(text.substr(1, 36), true);
    case 45:
        if (!text.starts_with(kUrnPrefix)) return UuidErrorKind::InvalidCharacter;
        return parse_digits(text.substr(kUrnPrefix.size()), true);
    default: return UuidErrorKind::InvalidLength;
    }
}

void Uuid::append_to(std::string& out) const {
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHexDigits[bytes_[i] >> 4]);
        out.push_back(kHexDigits[bytes_[i] & 0x0f]);
    }
}

std::string Uuid::to_string() const {
    std::string out;
    out.reserve(36);
    append_to(out);
    return out;
}

}  // namespace quorvane::base
