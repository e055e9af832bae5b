#pragma once

#include "core/base/json/codec.hpp"
#include "core/relay/relay_error.hpp"

#include <fmt/format.h>

#include <string_view>

namespace quorvane::relay::detail {

// Reads a payload that must be one JSON object. The shared codec also takes a record from an
// array; the relay payloads are objects only, so an array is refused as the wrong type.
template <class T>
Result<T> read_object(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first != std::string_view::npos && text[first] == '[') {
        return RelayError::json(json::ReadError{
            json::ReadErrorKind::InvalidType,
            fmt::format("invalid type: sequence, expected struct {}", json::Record<T>::name)});
    }
    auto value = json::read<T>(text);
    if (!value) return RelayError::json(value.error());
    return std::move(*value);
}

}  // namespace quorvane::relay::detail
