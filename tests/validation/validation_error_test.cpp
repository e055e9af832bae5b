#include "core/validation/validation_error.hpp"

#include <gtest/gtest.h>

namespace quorvane::validation {
namespace {

TEST(ValidationError, DisplayAndDebugTextsOfEveryVariant) {
    const struct {
        ValidationError error;
        ValidationErrorKind kind;
        const char* message;
        const char* debug;
    } cases[] = {
        {ValidationError::unsupported_protocol_version(2),
         ValidationErrorKind::UnsupportedProtocolVersion, "unsupported protocol version 2",
         "UnsupportedProtocolVersion(2)"},
        {ValidationError::unsupported_protocol_version(4294967295u),
         ValidationErrorKind::UnsupportedProtocolVersion, "unsupported protocol version 4294967295",
         "UnsupportedProtocolVersion(4294967295)"},
        {ValidationError::unexpected_message_kind("schedules.control", "schedules.list"),
         ValidationErrorKind::UnexpectedMessageKind,
         "unexpected message kind: expected schedules.control, got schedules.list",
         R"(UnexpectedMessageKind { expected: "schedules.control", actual: "schedules.list" })"},
        {ValidationError::unexpected_message_kind("files.list", "a\"b\\c\nd"),
         ValidationErrorKind::UnexpectedMessageKind,
         "unexpected message kind: expected files.list, got a\"b\\c\nd",
         R"(UnexpectedMessageKind { expected: "files.list", actual: "a\"b\\c\nd" })"},
        {ValidationError::invalid_field("files.path"), ValidationErrorKind::InvalidField,
         "invalid field files.path", R"(InvalidField("files.path"))"},
        {ValidationError::duplicate_value("capabilities"), ValidationErrorKind::DuplicateValue,
         "duplicate value in capabilities", R"(DuplicateValue("capabilities"))"},
        {ValidationError::too_many_values("capabilities"), ValidationErrorKind::TooManyValues,
         "too many values in capabilities", R"(TooManyValues("capabilities"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(ValidationError, WrapsLikeAModuleError) {
    const auto error = ValidationError::invalid_field("request.body");
    const Cause cause = Cause::of(error);
    EXPECT_EQ(cause.message(), "invalid field request.body");
    EXPECT_EQ(cause.name(), "InvalidField");
    EXPECT_EQ(cause.lower(), nullptr);
}

}  // namespace
}  // namespace quorvane::validation
