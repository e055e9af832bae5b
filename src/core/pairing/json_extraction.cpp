#include "core/pairing/json_extraction.hpp"

#include "core/base/ascii.hpp"

namespace quorvane::pairing {

bool is_json_content_type(std::string_view value) noexcept {
    const std::string media = base::to_ascii_lower(value.substr(0, value.find(';')));
    const auto first = media.find_first_not_of(" \t");
    const auto last = media.find_last_not_of(" \t");
    if (first == std::string::npos) return false;
    const std::string_view type = std::string_view(media).substr(first, last - first + 1);
    if (type == "application/json") return true;
    return type.starts_with("application/") && type.size() > 17 && type.ends_with("+json");
}

protocol::Response body_refusal(const json::ReadError& error) {
    using enum json::ReadErrorKind;
    switch (error.kind()) {
    case Syntax:
    case Eof:
    case TrailingCharacters:
    case RecursionLimit:
        return protocol::plain_text_response(
            400, "Failed to parse the request body as JSON: " + error.message());
    case InvalidType:
    case InvalidValue:
    case InvalidLength:
    case MissingField:
    case DuplicateField:
    case UnknownVariant: break;
    }
    std::string text = "Failed to deserialize the JSON body into the target type: ";
    if (!error.path().empty()) text += error.path() + ": ";
    text += error.message();
    return protocol::plain_text_response(422, std::move(text));
}

}  // namespace quorvane::pairing
