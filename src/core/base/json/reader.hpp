#pragma once

#include "core/base/json/read_error.hpp"
#include "core/base/json/tape.hpp"
#include "core/base/json/traits.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::json {

// Walks a tape and keeps the first error. Typed readers return false once it is set.
class Reader {
public:
    Reader(const Tape& tape, const ReadOptions& options) : tape_(tape), options_(options) {}

    const Tape& tape() const noexcept { return tape_; }
    const Token& token(std::uint32_t index) const noexcept { return tape_.tokens[index]; }
    const ReadOptions& options() const noexcept { return options_; }
    ReadError& error() noexcept { return error_; }

    // Whether errors carry the position where reading stopped.
    bool positions() const noexcept { return positions_; }
    void set_positions(bool on) noexcept { positions_ = on; }

    ReadError make_error(ReadErrorKind kind, std::string text, std::uint32_t offset) const {
        if (!positions_) return ReadError{kind, std::move(text)};
        return ReadError{kind, std::move(text), tape_.position_at(offset)};
    }
    bool fail(ReadErrorKind kind, std::string text, std::uint32_t offset) {
        error_ = make_error(kind, std::move(text), offset);
        return false;
    }
    bool fail(ReadError error) {
        error_ = std::move(error);
        return false;
    }

    // How the value at `index` is named in "invalid type" texts: "integer `5`", "map", ...
    std::string unexpected(std::uint32_t index) const;
    bool invalid_type(std::uint32_t index, std::string_view expected) {
        return fail(ReadErrorKind::InvalidType,
                    fmt::format("invalid type: {}, expected {}", unexpected(index), expected),
                    token(index).end);
    }
    bool invalid_value(std::uint32_t index, std::string_view expected) {
        return fail(ReadErrorKind::InvalidValue,
                    fmt::format("invalid value: {}, expected {}", unexpected(index), expected),
                    token(index).end);
    }
    bool invalid_utf8(std::uint32_t index) {
        return fail(ReadErrorKind::Syntax, "invalid unicode code point", token(index).end);
    }

private:
    const Tape& tape_;
    ReadOptions options_;
    ReadError error_;
    bool positions_ = true;
};

// The value a Codec<T>::read receives.
class ValueRef {
public:
    ValueRef(Reader& reader, std::uint32_t index) : reader_(reader), index_(index) {}

    TokenKind kind() const noexcept { return reader_.token(index_).kind; }
    // The decoded text of a string (checked to be UTF-8), or the invalid-type error.
    ReadResult<std::string_view> string(std::string_view expected) const;
    // The number as written, or the invalid-type error.
    ReadResult<std::string_view> number(std::string_view expected) const;
    ReadError invalid_type(std::string_view expected) const;
    ReadError invalid_value(std::string_view expected) const;
    // An error of any kind, positioned after this value.
    ReadError error(ReadErrorKind kind, std::string text) const;

private:
    Reader& reader_;
    std::uint32_t index_;
};

std::string unknown_variant_text(std::string_view received, const std::string_view* names,
                                 std::size_t count);

namespace detail {

template <class>
inline constexpr bool kAlwaysFalse = false;

std::string elements_text(std::size_t count);  // "1 element", "12 elements"
bool is_integer_text(std::string_view text) noexcept;

template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
    }
}

// Reads any value by its type (value_reader.hpp): the readers of records and tagged messages
// call it for their fields.
template <class T>
bool read_value(Reader& r, std::uint32_t index, T& out);

inline bool read_string(Reader& r, std::uint32_t index, std::string& out) {
    const Token& t = r.token(index);
    if (t.kind != TokenKind::String) return r.invalid_type(index, "a string");
    if (!t.valid_utf8 && r.options().mode != Mode::ToolOutput) return r.invalid_utf8(index);
    out.assign(r.tape().string(t));
    return true;
}

// Exact widths: no fraction, no exponent, no minus sign on an unsigned member, no -0 anywhere,
// and the value within the type's range.
template <class I>
bool read_integer(Reader& r, std::uint32_t index, I& out) {
    constexpr std::string_view name = integer_name<I>();
    const Token& t = r.token(index);
    if (t.kind != TokenKind::Number) return r.invalid_type(index, name);
    const std::string_view text = r.tape().span(t);
    if (!is_integer_text(text)) return r.invalid_type(index, name);
    const bool negative = text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) {
        return r.invalid_value(index, name);
    }
    if constexpr (std::is_unsigned_v<I>) {
        if (negative || magnitude > std::numeric_limits<I>::max()) {
            return r.invalid_value(index, name);
        }
        out = static_cast<I>(magnitude);
    } else {
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
        if (negative) {
            if (magnitude == 0 || magnitude > max + 1) return r.invalid_value(index, name);
            out = static_cast<I>(-static_cast<std::int64_t>(magnitude - 1) - 1);
        } else {
            if (magnitude > max) return r.invalid_value(index, name);
            out = static_cast<I>(magnitude);
        }
    }
    return true;
}

inline bool read_double(Reader& r, std::uint32_t index, double& out) {
    const Token& t = r.token(index);
    if (t.kind != TokenKind::Number) return r.invalid_type(index, "f64");
    const std::string_view text = r.tape().span(t);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || ptr != text.data() + text.size()) {
        return r.invalid_value(index, "f64");
    }
    return true;
}

template <class E>
bool match_enum_name(Reader& r, std::uint32_t index, E& out) {
    const Token& t = r.token(index);
    if (!t.valid_utf8) return r.invalid_utf8(index);
    const std::string_view text = r.tape().string(t);
    if (auto value = enum_from_name<E>(text)) {
        out = *value;
        return true;
    }
    constexpr auto& values = Enum<E>::values;
    std::array<std::string_view, values.size()> names{};
    for (std::size_t i = 0; i < values.size(); ++i) names[i] = values[i].name;
    return r.fail(ReadErrorKind::UnknownVariant,
                  unknown_variant_text(text, names.data(), names.size()), t.end);
}

// An enumeration: its wire name as a string, or (where the caller allows it) an object whose
// single member is the name with null as value ({} too in tree reading).
template <class E>
bool read_enum(Reader& r, std::uint32_t index, E& out) {
    const Token& t = r.token(index);
    const bool object_form = r.options().enum_object_form;
    if (t.kind == TokenKind::String) return match_enum_name(r, index, out);
    if (t.kind != TokenKind::ObjectBegin || !object_form) {
        return r.invalid_type(index, object_form ? "string or map" : "a string");
    }
    if (t.size != 1) return r.invalid_value(index, "map with a single key");
    if (!match_enum_name(r, index + 1, out)) return false;
    const Token& v = r.token(index + 2);
    const bool unit =
        v.kind == TokenKind::Null ||
        (r.options().mode == Mode::Tree && v.kind == TokenKind::ObjectBegin && v.size == 0);
    if (!unit) return r.invalid_type(index + 2, "unit");
    return true;
}

}  // namespace detail

}  // namespace quorvane::json
