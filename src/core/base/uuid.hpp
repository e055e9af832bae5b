#pragma once

#include "core/base/error.hpp"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::base {

enum class UuidErrorKind { InvalidLength, InvalidCharacter, InvalidGroups };

constexpr ErrorInfo describe(UuidErrorKind kind) noexcept {
    using enum UuidErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InvalidLength: return {"InvalidLength", "invalid UUID length"};
    case InvalidCharacter: return {"InvalidCharacter", "invalid character in UUID"};
    case InvalidGroups: return {"InvalidGroups", "invalid UUID group layout"};
    }
    return {"Unknown", "unknown UUID error"};
}

using UuidError = Error<UuidErrorKind>;

// A 128-bit identifier. Ids the agent creates are random version-4 values; ids it reads may be
// of any version.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() noexcept = default;  // the nil UUID
    constexpr explicit Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

    // A fresh random version-4 UUID from the kernel's random source.
    static Uuid new_v4();

    // Reads any of the four text forms: 32 hexadecimal digits, hyphenated 8-4-4-4-12, the
    // hyphenated form in braces, or the hyphenated form behind "urn:uuid:"; digits of either case.
    static Result<Uuid, UuidError> parse(std::string_view text);

    constexpr const Bytes& bytes() const noexcept { return bytes_; }
    constexpr bool is_nil() const noexcept { return bytes_ == Bytes{}; }

    // The 36-character lower-case hyphenated form, the only form the agent writes.
    std::string to_string() const;
    void append_to(std::string& out) const;

    friend constexpr auto operator<=>(const Uuid&, const Uuid&) noexcept = default;

private:
    Bytes bytes_{};
};

}  // namespace quorvane::base

template <>
struct std::hash<quorvane::base::Uuid> {
    std::size_t operator()(const quorvane::base::Uuid& id) const noexcept {
        // The bytes of the ids used as keys are random or chosen by a signed client; folding
        // them is enough, and the replay map does not rely on the hash for safety.
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (auto b : id.bytes()) {
            h ^= b;
            h *= 0x100000001b3ULL;
        }
        return static_cast<std::size_t>(h);
    }
};
