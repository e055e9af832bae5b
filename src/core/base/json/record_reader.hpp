#pragma once

// Reading records: from an object, members in any order, or from an array, one element per
// field in declaration order.

#include "core/base/json/reader.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

namespace quorvane::json::detail {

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

}  // namespace quorvane::json::detail
