#pragma once

// Reading any value by its type: a codec of its own, the scalars and containers here, then
// enumerations, tagged messages and records.

#include "core/base/json/reader.hpp"
#include "core/base/json/record_reader.hpp"
#include "core/base/json/variant_reader.hpp"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace quorvane::json::detail {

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

}  // namespace quorvane::json::detail
