#include "core/root_helper_server/frame_fit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::root_helper_server {
using root_helper::RootHelperFailureCode;

namespace {

TEST(FrameFit, KeepsTheLongestPrefixThatFits) {
    // Entry i is i + 1 bytes long and the answer around them costs 10 bytes.
    auto size_of = [](std::size_t n) { return 10 + n * (n + 1) / 2; };
    const struct {
        std::size_t count;
        std::size_t limit;
        std::size_t want;
    } cases[] = {
        {0, 10, 0},
        {5, 25, 5},  // everything fits, exactly at the limit
        {5, 24, 4},
        {100, 20, 4},
        {100, 9, 0},  // even the empty answer is over: nothing
        {3000, 1'000'000, 1413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " entries, limit " << c.limit);
        const std::size_t kept = fitting_prefix(c.count, size_of, c.limit);
        EXPECT_EQ(kept, c.want);
        EXPECT_LE(size_of(kept), std::max(c.limit, size_of(0)));
        if (kept < c.count) {
            EXPECT_GT(size_of(kept + 1), c.limit);
        }
    }
}

TEST(FrameFit, MeasuresTheRealFrameOfAResponse) {
    // A failure answer is the smallest frame the helper writes.
    EXPECT_EQ(encoded_size(failure(RootHelperFailureCode::Failed)),
              std::string(R"({"result":"failure","code":"failed"})").size());
}

}  // namespace
}  // namespace quorvane::root_helper_server
