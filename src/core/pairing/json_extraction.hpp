#pragma once

// The JSON body extraction of the two unsigned pairing routes. Unlike the signed routes, which
// answer every unreadable body with one failure envelope, these answer in plain text with the
// reader's message: 415 without a JSON content type, 400 for text that is not one JSON value,
// 422 for JSON of the wrong shape (naming the member's dotted path).

#include "core/base/json/codec.hpp"
#include "core/protocol/response.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pairing {

// Whether a Content-Type names JSON: application/json or an application type with the +json
// suffix, parameters ignored, compared without case.
bool is_json_content_type(std::string_view value) noexcept;

// The plain-text refusal of a body that the reader could not turn into the target type.
protocol::Response body_refusal(const json::ReadError& error);

// Either the request value or the plain-text answer that refuses it.
template <class T>
struct Extracted {
    std::optional<T> value;
    protocol::Response refusal;
};

template <class T>
Extracted<T> extract_json(const std::vector<protocol::Header>& headers, std::string_view body) {
    const auto content_type = protocol::find_header(headers, "content-type");
    if (!content_type || !is_json_content_type(*content_type)) {
        return {std::nullopt, protocol::plain_text_response(
                                  415, "Expected request with `Content-Type: application/json`")};
    }
    auto value = json::read<T>(body);
    if (!value) return {std::nullopt, body_refusal(value.error())};
    return {std::move(*value), {}};
}

}  // namespace quorvane::pairing
