#include "core/api/replay_cache.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::api {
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

TEST(ReplayCache, AReplayRenewsTheBlockFromItsLatestAttempt) {
    ReplayCache cache;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto id = base::Uuid::new_v4();
    const std::chrono::milliseconds ms(1);
    EXPECT_EQ(cache.record(id, t0), Outcome::Recorded);
    EXPECT_EQ(cache.record(id, t0 + seconds(200)), Outcome::Replayed);
    // Still blocked just before 500 s, past the 300 s of the first attempt: the attempt at
    // 200 s renewed it (and this one renews it again).
    EXPECT_EQ(cache.record(id, t0 + seconds(500) - ms), Outcome::Replayed);
    // Exactly 300 s after the latest attempt it is new again.
    EXPECT_EQ(cache.record(id, t0 + seconds(800) - ms), Outcome::Recorded);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(ReplayCache, ManyIdsStayApartAndLeaveExactlyWhenExpired) {
    ReplayCache cache;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<base::Uuid> ids;
    for (int i = 0; i < 5000; ++i) ids.push_back(base::Uuid::new_v4());
    // 5,000 ids over 100 s: the table grows many times and its slots collide.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(cache.record(ids[i], now + std::chrono::milliseconds(20 * i)), Outcome::Recorded);
    }
    EXPECT_EQ(cache.size(), ids.size());
    EXPECT_GE(cache.capacity(), ids.size());
    // Every second one is presented again at 150 s; each is still known, none is mixed up.
    for (std::size_t i = 0; i < ids.size(); i += 2) {
        ASSERT_EQ(cache.record(ids[i], now + seconds(150)), Outcome::Replayed) << i;
    }
    // At 350 s the first 2,500 presentations (the first 50 s) have expired, except for the
    // renewed ones.
    EXPECT_EQ(cache.record(base::Uuid::new_v4(), now + seconds(350)), Outcome::Recorded);
    EXPECT_EQ(cache.size(), ids.size() - 1250 + 1);
    for (std::size_t i = 1; i < 2500; i += 2) {
        ASSERT_EQ(cache.record(ids[i], now + seconds(350)), Outcome::Recorded) << i;
    }
    // At 449 s only the renewed ids and those recorded since are left.
    EXPECT_EQ(cache.record(base::Uuid::new_v4(), now + seconds(449)), Outcome::Recorded);
    EXPECT_EQ(cache.size(), 2500u + 1250u + 2u);
    EXPECT_EQ(cache.record(base::Uuid::new_v4(), now + seconds(800)), Outcome::Recorded);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_LE(cache.capacity(), 64u);
}

}  // namespace
}  // namespace quorvane::api
