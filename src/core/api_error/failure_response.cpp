#include "core/api_error/failure_response.hpp"

#include "core/base/log.hpp"
#include "core/protocol/envelope.hpp"
#include "core/protocol/message_kinds.hpp"

namespace quorvane::api_error {
namespace {

const log::Target& target() {
    static const log::Target t{log::core_target("api")};
    return t;
}

}  // namespace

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
    // The agent's own fault, unlike a refusal: the log names its cause, whole, for the
    // administrator (the message carries no secret; the client gets the same text).
    if (mapping.status == 500) {
        target().error("request failed", log::field("status", mapping.status),
                       log::field("code", mapping.code), log::field("error", error.message()));
    }
    return protocol::json_response(
        mapping.status,
        protocol::write_reply_body(protocol::kinds::kFailure, error_payload(error)));
}

}  // namespace quorvane::api_error
