#pragma once

#include "core/api_error/error_category.hpp"
#include "core/base/json/traits.hpp"
#include "core/base/uuid.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace quorvane::api_error {

// The payload of a "failure" envelope. The two nullable members are always written as null: the
// failure does not name the refused request, and a field path is part of `message`.
struct ErrorPayload {
    std::optional<base::Uuid> request_message_id;
    std::string code;
    ErrorCategory category = ErrorCategory::Internal;
    std::string message;
    bool retryable = false;
    std::optional<std::string> field;
    friend bool operator==(const ErrorPayload&, const ErrorPayload&) = default;
};

}  // namespace quorvane::api_error

template <>
struct quorvane::json::Record<quorvane::api_error::ErrorPayload> {
    using P = quorvane::api_error::ErrorPayload;
    static constexpr std::string_view name = "ErrorPayload";
    static constexpr auto fields = std::make_tuple(
        field("request_message_id", &P::request_message_id), field("code", &P::code),
        field("category", &P::category), field("message", &P::message),
        field("retryable", &P::retryable), field("field", &P::field));
};
