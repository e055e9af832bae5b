#pragma once

#include "core/base/json/codec.hpp"
#include "core/relay/relay_error.hpp"

#include <string_view>
#include <utility>

namespace quorvane::relay::detail {

// Reads one relay record from its JSON text; the reader's error becomes the Json error.
template <class T>
Result<T> read_json(std::string_view text) {
    auto value = json::read<T>(text);
    if (!value) return RelayError::json(value.error());
    return std::move(*value);
}

}  // namespace quorvane::relay::detail
