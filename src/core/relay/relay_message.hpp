#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"
#include "core/relay/relay_error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace quorvane::relay {

// The largest JSON text of one relay frame, either way; a text of exactly this size passes.
inline constexpr std::size_t kMaxFrameBytes = 1'048'576;

// The message kinds, compared byte for byte.
inline constexpr std::string_view kKindAuthRequest = "authRequest";
inline constexpr std::string_view kKindAuthChallenge = "authChallenge";
inline constexpr std::string_view kKindAuthResponse = "authResponse";
inline constexpr std::string_view kKindAuthAccepted = "authAccepted";
inline constexpr std::string_view kKindRegisterAgent = "registerAgent";
inline constexpr std::string_view kKindEncrypted = "encrypted";
inline constexpr std::string_view kKindError = "error";

// One frame on the relay connection.
struct RelayMessage {
    base::Uuid id;
    std::string kind;
    std::optional<std::string> device_id;
    std::optional<std::string> recipient_device_id;
    std::optional<std::string> session_id;
    std::optional<std::string> payload;
    std::optional<std::string> auth_token;

    // An agent control message with a fresh random id and no recipient or session.
    static RelayMessage make(std::string_view kind, std::string_view device_id,
                             std::optional<std::string> payload,
                             std::optional<std::string> auth_token);

    friend bool operator==(const RelayMessage&, const RelayMessage&) = default;
};

// How a data frame arrived; control frames never reach the decoder.
enum class FrameType { Text, Binary };

// The compact JSON text of an outgoing message, or ResponseTooLarge above kMaxFrameBytes. The
// connection sends exactly this text as one text frame.
Result<std::string> encode_message(const RelayMessage& message);

// Reads one received data frame: a binary frame must hold UTF-8, a frame above kMaxFrameBytes
// is refused unread, and the text must be one RelayMessage (object or seven-value array).
Result<RelayMessage> decode_frame(std::string_view data, FrameType type);

}  // namespace quorvane::relay

template <>
struct quorvane::json::Record<quorvane::relay::RelayMessage> {
    using M = quorvane::relay::RelayMessage;
    static constexpr std::string_view name = "RelayMessage";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr auto fields = std::make_tuple(
        field("id", &M::id), field("kind", &M::kind), field("deviceId", &M::device_id),
        field("recipientDeviceId", &M::recipient_device_id), field("sessionId", &M::session_id),
        field("payload", &M::payload), field("authToken", &M::auth_token));
};
