#include "core/relay/relay_message.hpp"

#include "core/base/unicode.hpp"
#include "core/relay/read_json.hpp"

#include <stdexcept>

namespace quorvane::relay {

void throw_exception_from_error(const RelayError& e, const boost::source_location&) {
    throw std::runtime_error(e.message());
}

RelayMessage RelayMessage::make(std::string_view kind, std::string_view device_id,
                                std::optional<std::string> payload,
                                std::optional<std::string> auth_token) {
    RelayMessage message;
    message.id = base::Uuid::new_v4();
    message.kind = std::string(kind);
    message.device_id = std::string(device_id);
    message.payload = std::move(payload);
    message.auth_token = std::move(auth_token);
    return message;
}

Result<std::string> encode_message(const RelayMessage& message) {
    std::string text = json::write(message);
    if (text.size() > kMaxFrameBytes) return RelayErrorKind::ResponseTooLarge;
    return text;
}

Result<RelayMessage> decode_frame(std::string_view data, FrameType type) {
    // The size is checked first so that an oversized frame is never scanned; both refusals are
    // the same error.
    if (data.size() > kMaxFrameBytes) return RelayErrorKind::InvalidMessage;
    if (type == FrameType::Binary && !base::is_valid_utf8(data)) {
        return RelayErrorKind::InvalidMessage;
    }
    return detail::read_json<RelayMessage>(data);
}

}  // namespace quorvane::relay
