#include "core/api_error/failure_response.hpp"

#include "core/protocol/envelope.hpp"
#include "core/protocol/message_kinds.hpp"

namespace quorvane::api_error {

ErrorPayload error_payload(const ApiError& error) {
    const ErrorMapping mapping = map_error(error);
    ErrorPayload payload;
    payload.code = std::string(mapping.code);
    payload.category = mapping.category;
    payload.message = error.message();
    payload.retryable = mapping.retryable;
    return payload;
}

protocol::Response into_failure_response(ApiError error) {
    // The JSON writer has no failure path (texts that are not UTF-8 are written with U+FFFD), so
    // the body is always the envelope.
    const ErrorMapping mapping = map_error(error);
    return protocol::json_response(
        mapping.status,
        protocol::write_reply_body(protocol::kinds::kFailure, error_payload(error)));
}

}  // namespace quorvane::api_error
