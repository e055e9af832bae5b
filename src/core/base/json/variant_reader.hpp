#pragma once

// Reading tagged messages: the tag picks the alternative, whose fields are then read like a
// record's.

#include "core/base/json/record_reader.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::json::detail {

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

}  // namespace quorvane::json::detail
