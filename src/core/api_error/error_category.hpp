#pragma once

#include "core/base/json/traits.hpp"

#include <array>
#include <string_view>

namespace quorvane::api_error {

// What kind of failure a client sees, for deciding how to react.
enum class ErrorCategory {
    Authentication,
    Authorization,
    Validation,
    Unavailable,
    Conflict,
    Internal,
};

}  // namespace quorvane::api_error

template <>
struct quorvane::json::Enum<quorvane::api_error::ErrorCategory> {
    using E = quorvane::api_error::ErrorCategory;
    static constexpr auto values = std::to_array<EnumName<E>>({
        {E::Authentication, "authentication"},
        {E::Authorization, "authorization"},
        {E::Validation, "validation"},
        {E::Unavailable, "unavailable"},
        {E::Conflict, "conflict"},
        {E::Internal, "internal"},
    });
};
