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
#include <unordered_set>
#include <utility>
#include <variant>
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

template <class T>
std::string record_expected() {
    return fmt::format("struct {}", Record<T>::name);
}

// Reads a record's members from (key, value) token pairs given by `for_each_member`, then
// checks the required members in declaration order.
template <class T, class ForEachMember>
bool read_members(Reader& r, T& out, ForEachMember&& for_each_member, std::uint32_t end_offset) {
    constexpr std::size_t kCount = field_count<T>();
    constexpr bool kAnyMember = repeated_rule<T>() == Repeated::AnyMember;
    std::array<bool, kCount> seen{};
    // Names of unknown members, kept only where repeating them refuses the record.
    std::conditional_t<kAnyMember, std::unordered_set<std::string_view>, std::nullptr_t> others{};
    const bool ok = for_each_member([&](std::uint32_t key, std::uint32_t value) -> bool {
        const Token& k = r.token(key);
        if (!k.valid_utf8) return r.invalid_utf8(key);
        const std::string_view name = r.tape().string(k);
        bool matched = false;
        bool good = true;
        for_each_field<T>([&](auto i, const auto& f) {
            if (matched || name != f.name) return;
            matched = true;
            if (seen[i]) {
                good = r.fail(ReadErrorKind::DuplicateField,
                              fmt::format("duplicate field `{}`", f.name), k.end);
                return;
            }
            seen[i] = true;
            good = read_value(r, value, out.*(f.member));
            if (!good) r.error().prepend_key(f.name);
        });
        if constexpr (kAnyMember) {
            if (!matched && !others.insert(name).second) {
                return r.fail(ReadErrorKind::DuplicateField,
                              fmt::format("duplicate field `{}`", name), k.end);
            }
        }
        return good;
    });
    if (!ok) return false;
    bool good = true;
    for_each_field<T>([&](auto i, const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        if (!good || seen[i] || f.defaulted || IsOptional<M>::value) return;
        good = r.fail(ReadErrorKind::MissingField, fmt::format("missing field `{}`", f.name),
                      end_offset);
    });
    return good;
}

template <class T>
bool read_record(Reader& r, std::uint32_t index, T& out) {
    const Token& t = r.token(index);
    if (t.kind == TokenKind::ObjectBegin) {
        auto members = [&](auto&& visit) {
            for (std::uint32_t i = index + 1; i < t.close; i = r.tape().after(i + 1)) {
                if (!visit(i, i + 1)) return false;
            }
            return true;
        };
        return read_members(r, out, members, t.end);
    }
    if (t.kind != TokenKind::ArrayBegin || forms_rule<T>() == Forms::ObjectOnly) {
        return r.invalid_type(index, record_expected<T>());
    }
    // Array form: one element per member in declaration order.
    constexpr std::size_t kCount = field_count<T>();
    constexpr std::size_t kRequired = required_array_elements<T>();
    const std::size_t n = t.size;
    auto wrong_length = [&] {
        return r.fail(ReadErrorKind::InvalidLength,
                      fmt::format("invalid length {}, expected {} with {}", n, record_expected<T>(),
                                  elements_text(kCount)),
                      t.end);
    };
    if (n > kCount) return wrong_length();
    std::uint32_t element = index + 1;
    bool good = true;
    for_each_field<T>([&](auto i, const auto& f) {
        if (!good) return;
        if (i < n) {
            good = read_value(r, element, out.*(f.member));
            if (!good) r.error().prepend_key(f.name);
            element = r.tape().after(element);
        } else if (i < kRequired) {
            good = wrong_length();
        }
    });
    return good;
}

template <class V>
std::string variant_name(std::size_t which) {
    std::string out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == which ? (out = fmt::format("{}::{}", Variant<V>::name,
                                          Record<std::variant_alternative_t<I, V>>::name),
                        0)
                     : 0),
         ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return out;
}

template <class V>
bool read_tag(Reader& r, std::uint32_t index, std::size_t& which) {
    constexpr auto& tags = variant_tags<V>();
    const Token& t = r.token(index);
    if (t.kind != TokenKind::String) return r.invalid_type(index, "variant identifier");
    if (!t.valid_utf8) return r.invalid_utf8(index);
    const std::string_view text = r.tape().string(t);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] == text) {
            which = i;
            return true;
        }
    }
    return r.fail(ReadErrorKind::UnknownVariant,
                  unknown_variant_text(text, tags.data(), tags.size()), t.end);
}

// Builds the alternative `which` from the members kept beside the tag.
template <class V>
bool build_alternative(Reader& r, std::size_t which, V& out,
                       const std::vector<std::pair<std::uint32_t, std::uint32_t>>& kept,
                       std::uint32_t end_offset) {
    bool good = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == which ? (good =
                            [&] {
                                std::variant_alternative_t<I, V> alt{};
                                auto members = [&](auto&& visit) {
                                    for (const auto& [key, value] : kept) {
                                        if (!visit(key, value)) return false;
                                    }
                                    return true;
                                };
                                if (!read_members(r, alt, members, end_offset)) return false;
                                out.template emplace<I>(std::move(alt));
                                return true;
                            }())
                     : false),
         ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return good;
}

template <class V>
bool build_alternative_from_array(Reader& r, std::size_t which, V& out, std::uint32_t first,
                                  std::size_t count, std::uint32_t end_offset) {
    bool good = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == which ? (good =
                            [&] {
                                using A = std::variant_alternative_t<I, V>;
                                constexpr std::size_t kCount = field_count<A>();
                                if (count < kCount) {
                                    return r.fail(
                                        ReadErrorKind::InvalidLength,
                                        fmt::format(
                                            "invalid length {}, expected struct variant {} with {}",
                                            count, variant_name<V>(I), elements_text(kCount)),
                                        end_offset);
                                }
                                if (count > kCount) {
                                    return r.fail(
                                        ReadErrorKind::InvalidLength,
                                        fmt::format("invalid length {}, expected {} in sequence",
                                                    count, elements_text(kCount)),
                                        end_offset);
                                }
                                A alt{};
                                std::uint32_t element = first;
                                bool ok = true;
                                for_each_field<A>([&](auto, const auto& f) {
                                    if (!ok) return;
                                    ok = read_value(r, element, alt.*(f.member));
                                    if (!ok) r.error().prepend_key(f.name);
                                    element = r.tape().after(element);
                                });
                                if (ok) out.template emplace<I>(std::move(alt));
                                return ok;
                            }())
                     : false),
         ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return good;
}

// A message tagged by one member that may stand anywhere in the object; the other members are
// kept until the closing brace and then read as the tagged alternative's fields.
template <class V>
bool read_variant(Reader& r, std::uint32_t index, V& out) {
    constexpr std::string_view tag = Variant<V>::tag;
    const Token& t = r.token(index);
    // The fields are read after the whole message; in tree reading their errors have no place.
    const bool field_positions = r.positions() && r.options().mode != Mode::Tree;
    std::size_t which = 0;
    if (t.kind == TokenKind::ObjectBegin) {
        bool tagged = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
        for (std::uint32_t i = index + 1; i < t.close; i = r.tape().after(i + 1)) {
            const Token& k = r.token(i);
            if (!k.valid_utf8) return r.invalid_utf8(i);
            if (r.tape().string(k) != tag) {
                kept.emplace_back(i, i + 1);
                continue;
            }
            if (tagged) {
                return r.fail(ReadErrorKind::DuplicateField,
                              fmt::format("duplicate field `{}`", tag), k.end);
            }
            if (!read_tag<V>(r, i + 1, which)) return false;
            tagged = true;
        }
        if (!tagged) {
            return r.fail(ReadErrorKind::MissingField, fmt::format("missing field `{}`", tag),
                          t.end);
        }
        const bool saved = r.positions();
        r.set_positions(field_positions);
        const bool good = build_alternative(r, which, out, kept, t.end);
        r.set_positions(saved);
        return good;
    }
    if (t.kind == TokenKind::ArrayBegin) {
        if (t.size == 0) {
            return r.fail(ReadErrorKind::MissingField, fmt::format("missing field `{}`", tag),
                          t.end);
        }
        if (!read_tag<V>(r, index + 1, which)) return false;
        const bool saved = r.positions();
        r.set_positions(field_positions);
        const bool good = build_alternative_from_array(r, which, out, r.tape().after(index + 1),
                                                       t.size - 1, t.end);
        r.set_positions(saved);
        return good;
    }
    return r.invalid_type(index, fmt::format("internally tagged enum {}", Variant<V>::name));
}

template <class T>
bool read_value(Reader& r, std::uint32_t index, T& out) {
    if constexpr (HasCodec<T>) {
        auto value = Codec<T>::read(ValueRef(r, index));
        if (!value) return r.fail(std::move(value).error());
        out = std::move(*value);
        return true;
    } else if constexpr (std::is_same_v<T, RawValue>) {
        out.text.assign(r.tape().span(r.token(index)));
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(r, index, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        const TokenKind k = r.token(index).kind;
        if (k != TokenKind::True && k != TokenKind::False) {
            return r.invalid_type(index, "a boolean");
        }
        out = k == TokenKind::True;
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(r, index, out);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_double(r, index, out);
    } else if constexpr (IsOptional<T>::value) {
        if (r.token(index).kind == TokenKind::Null) {
            out.reset();
            return true;
        }
        return read_value(r, index, out.emplace());
    } else if constexpr (IsVector<T>::value) {
        const Token& t = r.token(index);
        if (t.kind != TokenKind::ArrayBegin) return r.invalid_type(index, "a sequence");
        out.clear();
        out.reserve(t.size);
        std::size_t n = 0;
        for (std::uint32_t i = index + 1; i < t.close; i = r.tape().after(i), ++n) {
            if (!read_value(r, i, out.emplace_back())) {
                r.error().prepend_index(n);
                return false;
            }
        }
        return true;
    } else if constexpr (IsEnum<T>) {
        return read_enum(r, index, out);
    } else if constexpr (IsVariant<T>) {
        return read_variant(r, index, out);
    } else if constexpr (IsRecord<T>) {
        return read_record(r, index, out);
    } else {
        static_assert(kAlwaysFalse<T>, "no JSON form declared for this type");
        return false;
    }
}

}  // namespace detail

}  // namespace quorvane::json
