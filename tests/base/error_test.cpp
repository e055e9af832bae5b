#include "core/base/error.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

enum class SampleKind { Plain, Wrapping, Passing };
constexpr ErrorInfo describe(SampleKind kind) noexcept {
    switch (kind) {
    case SampleKind::Plain: return {"Plain", "plain failure"};
    case SampleKind::Wrapping: return {"Wrapping", "wrapping failure", true};
    case SampleKind::Passing: return {"Passing", "", true};
    }
    return {"Unknown", "unknown"};
}
using SampleError = Error<SampleKind>;

TEST(Error, PlainKindPrintsItsText) {
    SampleError e{SampleKind::Plain};
    EXPECT_EQ(e.message(), "plain failure");
    EXPECT_EQ(e.name(), "Plain");
    EXPECT_TRUE(e.causes().empty());
}

TEST(Error, WrappingKindsChainTheirCauses) {
    SampleError inner{SampleKind::Wrapping, Cause::os_errno(ENOENT)};
    SampleError outer{SampleKind::Wrapping, Cause::of(inner)};
    EXPECT_EQ(inner.message(), "wrapping failure: No such file or directory (os error 2)");
    EXPECT_EQ(outer.message(),
              "wrapping failure: wrapping failure: No such file or directory (os error 2)");
    const std::vector<std::string> want{"wrapping failure: No such file or directory (os error 2)",
                                        "No such file or directory (os error 2)"};
    EXPECT_EQ(outer.causes(), want);
    ASSERT_TRUE(outer.os_error());
    EXPECT_EQ(outer.os_error()->value(), ENOENT);
    EXPECT_EQ(outer.lower()->name(), "Wrapping");
}

// A kind without a text of its own passes its lower error's message on unchanged.
TEST(Error, AKindWithoutTextShowsItsLowerErrorAlone) {
    SampleError e{SampleKind::Passing, Cause::text("store failed: disk full")};
    EXPECT_EQ(e.message(), "store failed: disk full");
    EXPECT_EQ(e.name(), "Passing");
}

}  // namespace
}  // namespace quorvane
