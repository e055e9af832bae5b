#pragma once

#include "core/api_error/api_error.hpp"
#include "core/api_error/error_payload.hpp"
#include "core/protocol/response.hpp"

namespace quorvane::api_error {

// The failure payload of an error: the code, category and retry flag of its mapping and its
// message; the request id and the field are null.
ErrorPayload error_payload(const ApiError& error);

// The one producer of "failure" envelopes: the mapped status, and as body the Envelope of kind
// "failure" with a fresh message id, the current time and the error payload, as compact JSON.
protocol::Response into_failure_response(ApiError error);

}  // namespace quorvane::api_error
