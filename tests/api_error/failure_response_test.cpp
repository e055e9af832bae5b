#include "core/api_error/failure_response.hpp"

#include "core/base/json/codec.hpp"
#include "core/protocol/envelope.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorvane::api_error {
namespace {

constexpr const char* kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
constexpr const char* kTime = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z";

std::string escape_regex(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

TEST(FailureResponse, WritesTheFailureEnvelopeWithBothNulls) {
    const struct {
        const char* name;
        ApiError error;
        std::uint16_t status;
        std::string payload;
    } cases[] = {
        {"unreadable body",
         ApiError::validation(validation::ValidationError::invalid_field("request.body")), 400,
         R"({"request_message_id":null,"code":"invalid_request","category":"validation",)"
         R"("message":"contract validation failed: invalid field request.body",)"
         R"("retryable":false,"field":null})"},
        {"window closed",
         ApiError::pairing(pairing::PairingError{pairing::PairingErrorKind::WindowClosed}), 503,
         R"({"request_message_id":null,"code":"pairing_window_closed","category":"unavailable",)"
         R"("message":"pairing failed: pairing window is closed","retryable":true,"field":null})"},
        {"message with characters to escape",
         ApiError::validation(
             validation::ValidationError::unexpected_message_kind("files.list", "a\"\\\n")),
         400,
         R"({"request_message_id":null,"code":"invalid_request","category":"validation",)"
         R"("message":"contract validation failed: unexpected message kind: expected )"
         R"(files.list, got a\"\\\n","retryable":false,"field":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const protocol::Response response = into_failure_response(c.error);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.header("content-type"), "application/json");
        const std::regex shape(std::string(R"(\{"protocol_version":1,"message_id":")") + kUuid +
                               R"(","sent_at":")" + kTime + R"(","kind":"failure","payload":)" +
                               escape_regex(c.payload) + R"(\})");
        EXPECT_TRUE(std::regex_match(response.body, shape)) << response.body;
    }
}

TEST(FailureResponse, EachFailureHasAFreshIdAndTheCurrentTime) {
    const auto before = base::DateTime::now();
    const auto first = into_failure_response(ApiError::message_replayed());
    const auto second = into_failure_response(ApiError::message_replayed());
    const auto after = base::DateTime::now();
    auto a = json::read<protocol::Envelope<ErrorPayload>>(first.body);
    auto b = json::read<protocol::Envelope<ErrorPayload>>(second.body);
    ASSERT_TRUE(a) << first.body;
    ASSERT_TRUE(b) << second.body;
    EXPECT_NE(a->message_id, b->message_id);
    EXPECT_LE(before, a->sent_at);
    EXPECT_LE(b->sent_at, after);
    EXPECT_EQ(a->payload, (ErrorPayload{std::nullopt, "message_replayed", ErrorCategory::Conflict,
                                        "request was already processed", false, std::nullopt}));
    EXPECT_EQ(first.status, 409);
}

}  // namespace
}  // namespace quorvane::api_error
