#include "core/local_https/replay_cache.hpp"

#include <gtest/gtest.h>

namespace quorvane::local_https {
namespace {

using std::chrono::seconds;
using Outcome = ReplayCache::Outcome;

TEST(ReplayCache, EntriesLeaveByAgeOnly) {
    ReplayCache cache;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(10);
    const auto a = base::Uuid::new_v4();
    const auto b = base::Uuid::new_v4();
    EXPECT_EQ(cache.record(a, t0), Outcome::Recorded);
    EXPECT_EQ(cache.record(b, t0 + seconds(100)), Outcome::Recorded);
    EXPECT_EQ(cache.size(), 2u);
    // a is 299 s old: still there, and its instant is renewed.
    EXPECT_EQ(cache.record(a, t0 + seconds(299)), Outcome::Replayed);
    // At 400 s b is 300 s old and leaves; a's renewal keeps it.
    EXPECT_EQ(cache.record(base::Uuid::new_v4(), t0 + seconds(400)), Outcome::Recorded);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.record(b, t0 + seconds(400)), Outcome::Recorded);
    EXPECT_EQ(cache.record(a, t0 + seconds(598)), Outcome::Replayed);
    EXPECT_EQ(cache.record(a, t0 + seconds(898)), Outcome::Recorded);
}

TEST(ReplayCache, PruningKeepsTheCacheToTheLastPeriod) {
    ReplayCache cache;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(10);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(cache.record(base::Uuid::new_v4(), now), Outcome::Recorded);
        now += seconds(1);
    }
    EXPECT_EQ(cache.size(), 300u);
}

}  // namespace
}  // namespace quorvane::local_https
