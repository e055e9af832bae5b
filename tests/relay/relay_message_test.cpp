#include "core/relay/relay_message.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace quorvane::relay {
namespace {

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(RelayMessage, ControlMessageIsWrittenWithAllSevenKeysInOrder) {
    RelayMessage message =
        RelayMessage::make(kKindRegisterAgent, "linux:abc", std::nullopt, "token-1");
    message.id = *base::Uuid::parse(kId);
    auto text = encode_message(message);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"id":")" + kId +
                         R"(","kind":"registerAgent","deviceId":"linux:abc",)"
                         R"("recipientDeviceId":null,"sessionId":null,"payload":null,)"
                         R"("authToken":"token-1"})");
}

TEST(RelayMessage, EachMessageGetsItsOwnVersion4Id) {
    const auto a = RelayMessage::make(kKindAuthRequest, "linux:x", "{}", std::nullopt);
    const auto b = RelayMessage::make(kKindAuthRequest, "linux:x", "{}", std::nullopt);
    EXPECT_NE(a.id, b.id);
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a.id.to_string(), v4));
    EXPECT_TRUE(std::regex_match(b.id.to_string(), v4));
    EXPECT_FALSE(a.recipient_device_id);
    EXPECT_FALSE(a.session_id);
}

// A message whose whole JSON text has exactly `size` bytes, padded through the payload.
RelayMessage message_of_size(std::size_t size) {
    RelayMessage message = RelayMessage::make(kKindEncrypted, "linux:a", std::string(), "t");
    const std::size_t base = encode_message(message).value().size();
    message.payload = std::string(size - base, 'x');
    return message;
}

TEST(EncodeMessage, SizeLimitIsInclusive) {
    auto at_limit = encode_message(message_of_size(kMaxFrameBytes));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->size(), kMaxFrameBytes);
    auto over = encode_message(message_of_size(kMaxFrameBytes + 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), RelayErrorKind::ResponseTooLarge);
    EXPECT_EQ(over.error().message(), "managed-system response is too large");
}

TEST(EncodeMessage, PayloadTextIsEscapedAsAJsonString) {
    RelayMessage message =
        RelayMessage::make(kKindAuthRequest, "linux:a", R"({"version":1})", std::nullopt);
    message.id = *base::Uuid::parse(kId);
    EXPECT_NE(encode_message(message)->find(R"("payload":"{\"version\":1}")"), std::string::npos);
}

TEST(DecodeFrame, ReadsTheForms) {
    const std::string full =
        R"({"id":")" + kId +
        R"(","kind":"encrypted","deviceId":"ios:1","recipientDeviceId":"linux:2",)"
        R"("sessionId":"s","payload":"p","authToken":"t"})";
    const struct {
        const char* name;
        std::string text;
        FrameType type;
        RelayMessage want;
    } cases[] = {
        {"all seven keys",
         full,
         FrameType::Text,
         {*base::Uuid::parse(kId), "encrypted", "ios:1", "linux:2", "s", "p", "t"}},
        {"binary frame holding the same text",
         full,
         FrameType::Binary,
         {*base::Uuid::parse(kId), "encrypted", "ios:1", "linux:2", "s", "p", "t"}},
        {"only the required keys",
         R"({"kind":"error","id":")" + kId + R"("})",
         FrameType::Text,
         {*base::Uuid::parse(kId), "error", {}, {}, {}, {}, {}}},
        {"nulls, extra keys and surrounding white space",
         " \n{\"id\":\"" + kId +
             R"(","kind":"authChallenge","deviceId":null,"extra":[1,{"a":2}],"payload":"x"})"
             "\t ",
         FrameType::Text,
         {*base::Uuid::parse(kId), "authChallenge", {}, {}, {}, "x", {}}},
        {"upper-case braced id",
         R"({"id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","kind":"k"})",
         FrameType::Text,
         {*base::Uuid::parse(kId), "k", {}, {}, {}, {}, {}}},
        {"array of seven values",
         R"([")" + kId + R"(","error",null,null,null,"why",null])",
         FrameType::Text,
         {*base::Uuid::parse(kId), "error", {}, {}, {}, "why", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = decode_frame(c.text, c.type);
        ASSERT_TRUE(message) << message.error().message();
        EXPECT_EQ(*message, c.want);
    }
}

TEST(DecodeFrame, RefusesWhatIsNotOneMessage) {
    const std::string id = R"("id":")" + kId + R"(")";
    const struct {
        const char* name;
        std::string text;
        FrameType type;
        RelayErrorKind want;
    } cases[] = {
        {"binary frame with invalid UTF-8", "{\"id\":\"\xff\"}", FrameType::Binary,
         RelayErrorKind::InvalidMessage},
        {"text over the limit", std::string(kMaxFrameBytes + 1, ' '), FrameType::Text,
         RelayErrorKind::InvalidMessage},
        {"empty text", "", FrameType::Text, RelayErrorKind::Json},
        {"blank text", "  \n", FrameType::Text, RelayErrorKind::Json},
        {"missing id", R"({"kind":"error"})", FrameType::Text, RelayErrorKind::Json},
        {"missing kind", "{" + id + "}", FrameType::Text, RelayErrorKind::Json},
        {"id not a UUID", R"({"id":"frame-1","kind":"error"})", FrameType::Text,
         RelayErrorKind::Json},
        {"repeated known key", "{" + id + R"(,"kind":"a","kind":"b"})", FrameType::Text,
         RelayErrorKind::Json},
        {"repeated unknown key", "{" + id + R"(,"kind":"a","x":1,"x":2})", FrameType::Text,
         RelayErrorKind::Json},
        {"array of six values", R"([")" + kId + R"(","error",null,null,null,null])",
         FrameType::Text, RelayErrorKind::Json},
        {"trailing characters", "{" + id + R"(,"kind":"a"} x)", FrameType::Text,
         RelayErrorKind::Json},
        {"payload not a string", "{" + id + R"(,"kind":"a","payload":{}})", FrameType::Text,
         RelayErrorKind::Json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = decode_frame(c.text, c.type);
        ASSERT_FALSE(message);
        EXPECT_EQ(message.error().kind(), c.want);
    }
}

TEST(DecodeFrame, SizeLimitIsInclusive) {
    // A valid message padded with white space to exactly the limit is read.
    std::string text = R"({"id":")" + kId + R"(","kind":"error"})";
    text.append(kMaxFrameBytes - text.size(), ' ');
    EXPECT_TRUE(decode_frame(text, FrameType::Text));
    text.push_back(' ');
    EXPECT_EQ(decode_frame(text, FrameType::Text).error(), RelayErrorKind::InvalidMessage);
}

TEST(RelayError, ReportsTheFixedTexts) {
    const struct {
        RelayError error;
        const char* want;
    } cases[] = {
        {RelayError::connection("connection refused"),
         "relay connection failed: connection refused"},
        {RelayError::websocket("stream truncated"), "relay websocket failed: stream truncated"},
        {RelayErrorKind::InvalidMessage, "relay message is invalid"},
        {RelayErrorKind::InvalidRequest, "managed-system request is invalid"},
        {RelayErrorKind::UnknownCredential, "managed-system credential is unknown"},
        {RelayErrorKind::Cryptography, "managed-system cryptography failed"},
        {RelayErrorKind::ResponseTooLarge, "managed-system response is too large"},
        {RelayError::store(identity::CredentialStoreErrorKind::InvalidRelayIdentity),
         "relay identity must contain 32 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.error.message(), c.want);
    }
}

TEST(RelayError, JsonErrorCarriesTheReaderTextAndPosition) {
    auto message = decode_frame("{\"id\":\"" + kId + "\",\n\"kind\":5}", FrameType::Text);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().message(),
              "relay JSON is invalid: invalid type: integer `5`, expected a string at line 2 "
              "column 8");
}

}  // namespace
}  // namespace quorvane::relay
