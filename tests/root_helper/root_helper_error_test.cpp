#include "core/root_helper/root_helper_error.hpp"

#include <gtest/gtest.h>

namespace quorvane::root_helper {
namespace {

TEST(RootHelperFailureCode, WireNamesAndTheKindsTheyBecome) {
    using enum RootHelperFailureCode;
    const struct {
        RootHelperFailureCode code;
        std::string_view wire;
        RootHelperErrorKind kind;
        const char* text;
    } cases[] = {
        {NotFound, "not_found", RootHelperErrorKind::NotFound,
         "root terminal session was not found"},
        {Forbidden, "forbidden", RootHelperErrorKind::Forbidden,
         "root terminal session belongs to another credential"},
        {Capacity, "capacity", RootHelperErrorKind::Capacity,
         "root terminal session limit reached"},
        {AlreadyExists, "already_exists", RootHelperErrorKind::AlreadyExists,
         "file entry already exists"},
        {Invalid, "invalid", RootHelperErrorKind::InvalidOperation, "file operation is invalid"},
        {Failed, "failed", RootHelperErrorKind::Failed, "root helper operation failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(wire_name(c.code), c.wire);
        EXPECT_EQ(failure_code_from_wire_name(c.wire), c.code);
        const RootHelperErrorKind kind = error_kind_for(c.code);
        EXPECT_EQ(kind, c.kind);
        // Code index k becomes kind 5 + k.
        EXPECT_EQ(static_cast<int>(kind), 5 + static_cast<int>(c.code));
        EXPECT_EQ(RootHelperError{kind}.message(), c.text);
    }
    EXPECT_EQ(failure_code_from_wire_name("Failed"), std::nullopt);
    EXPECT_EQ(failure_code_from_wire_name("not found"), std::nullopt);
}

TEST(RootHelperError, WrappingKindsPrintTheirCause) {
    RootHelperError e{RootHelperErrorKind::Unavailable, Cause::os_errno(ECONNREFUSED)};
    EXPECT_EQ(e.message(), "root helper is unavailable: Connection refused (os error 111)");
    RootHelperError d{RootHelperErrorKind::Decode, Cause::text("missing field `result`")};
    EXPECT_EQ(d.message(), "root helper response could not be decoded: missing field `result`");
}

}  // namespace
}  // namespace quorvane::root_helper
