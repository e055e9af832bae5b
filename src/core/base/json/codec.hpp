#pragma once

// The strict JSON codec of every boundary: request bodies, helper frames, worker messages, state
// files.
//
// A record's wire form is declared once, as a specialisation of json::Record (a name and a tuple
// of json::field descriptors, see traits.hpp); the reader and both writers use that table, so
// the members, their order, which are optional and how an absent one is written live in one
// place. Enumerations are declared with json::Enum (value and wire name, index order), tagged
// messages with json::Variant (the tag member; each alternative's Record gives its own tag),
// scalar types with their own text form with json::Codec.
//
// Reading: Boost.JSON's basic_parser turns the text into a flat token tape (tape.hpp) that keeps
// every repeated member and the written form of every number; the typed readers then walk the
// tape. Rules: one value surrounded by white space only; records from an object (members in any
// order, unknown members skipped whatever their value, a field given twice refused, missing
// required fields refused in declaration order) or from an array (one element per field);
// integers of exact width (no fraction, no exponent, no -0, within range); strings valid UTF-8
// (a tool's output excepted, Mode::ToolOutput);
// nesting at most ReadOptions::max_depth, skipped values included. Errors name what failed in
// the usual texts ("missing field `path`", "invalid type: map, expected u32", ...), where
// reading stopped, and the field path.
//
// Writing: compact (or pretty, for files people read), members in declaration order, absent
// optionals as null unless the field says Absent::Omit.

#include "core/base/json/base_codecs.hpp"
#include "core/base/json/read_error.hpp"
#include "core/base/json/reader.hpp"
#include "core/base/json/tape.hpp"
#include "core/base/json/traits.hpp"
#include "core/base/json/value_reader.hpp"
#include "core/base/json/writer.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvane::json {

namespace detail {

template <class T>
struct IsReference : std::false_type {};
template <class U>
struct IsReference<std::reference_wrapper<U>> : std::true_type {};

template <class T>
void emit(Writer& w, const T& value);

template <class T>
void write_members(Writer& w, const T& value) {
    for_each_field<T>([&](auto, const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        const M& member = value.*(f.member);
        if constexpr (IsOptional<M>::value) {
            if (!member && f.absent == Absent::Omit) return;
        }
        w.key(f.name);
        emit(w, member);
    });
}

template <class T>
void emit(Writer& w, const T& value) {
    if constexpr (HasCodec<T>) {
        Codec<T>::write(w, value);
    } else if constexpr (std::is_same_v<T, RawValue>) {
        w.raw(value.text);
    } else if constexpr (IsReference<T>::value) {
        // Lets a writer wrap a value it does not own (a reply's payload) without copying it.
        emit(w, value.get());
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        w.unsigned_integer(value);
    } else if constexpr (std::is_integral_v<T>) {
        w.signed_integer(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        w.number(static_cast<double>(value));
    } else if constexpr (IsOptional<T>::value) {
        if (value) {
            emit(w, *value);
        } else {
            w.null();
        }
    } else if constexpr (IsVector<T>::value) {
        w.begin_array();
        for (const auto& element : value) emit(w, element);
        w.end_array();
    } else if constexpr (IsEnum<T>) {
        w.string(enum_name(value));
    } else if constexpr (IsVariant<T>) {
        w.begin_object();
        w.key(Variant<T>::tag);
        w.string(variant_tags<T>()[value.index()]);
        std::visit([&](const auto& alt) { write_members(w, alt); }, value);
        w.end_object();
    } else if constexpr (IsRecord<T>) {
        w.begin_object();
        write_members(w, value);
        w.end_object();
    } else {
        static_assert(kAlwaysFalse<T>, "no JSON form declared for this type");
    }
}

}  // namespace detail

// Reads `text` as exactly one T.
template <class T>
ReadResult<T> read(std::string_view text, const ReadOptions& options = {}) {
    auto tape = parse_tape(text, options);
    if (!tape) return std::move(tape).error();
    Reader reader(*tape, options);
    T out{};
    if (!detail::read_value(reader, 0, out)) return std::move(reader.error());
    return out;
}

// Reads a value kept as text, with the same rules.
template <class T>
ReadResult<T> read(const RawValue& raw, const ReadOptions& options = {}) {
    return read<T>(std::string_view(raw.text), options);
}

// Appends the value to a writer already in use (for hand-written messages).
template <class T>
void write_value(Writer& w, const T& value) {
    detail::emit(w, value);
}

// Appends the compact JSON of `value` to `out`.
template <class T>
void write_to(std::string& out, const T& value, Style style = Style::Compact) {
    Writer w(out, style);
    detail::emit(w, value);
}

template <class T>
std::string write(const T& value) {
    std::string out;
    write_to(out, value);
    return out;
}

// Two-space indentation, one member or element per line, "[]" and "{}" when empty, no line
// feed at the end.
template <class T>
std::string write_pretty(const T& value) {
    std::string out;
    write_to(out, value, Style::Pretty);
    return out;
}

}  // namespace quorvane::json
