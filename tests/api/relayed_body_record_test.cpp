#include "core/api/relayed_body_record.hpp"

#include "core/base/json/codec.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::api {
namespace {

using namespace std::chrono_literals;
using BodyOutcome = RelayedBodyRecord::Outcome;

const base::DateTime kBodySentAt = base::DateTime::from_unix(1'780'000'000, 250'000'000);
const auto kBodyInstant = std::chrono::steady_clock::time_point{} + 1000h;

base::DateTime body_wall(std::chrono::milliseconds from_sent_at) {
    const auto ms = kBodySentAt.unix_seconds() * 1000 +
                    kBodySentAt.subsecond_nanoseconds() / 1'000'000 + from_sent_at.count();
    return base::DateTime::from_unix(ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000);
}

// An id leaves only when both clocks say so.
TEST(RelayedBodyRecord, AnIdLeavesOnlyWhenBothClocksHavePassed) {
    const struct {
        const char* name;
        std::chrono::seconds steady;
        std::chrono::milliseconds wall;  // from the body's sent_at
        BodyOutcome again;
    } cases[] = {
        {"300 s on both clocks", 300s, 300s, BodyOutcome::Recorded},
        {"300 s monotonic, 61.001 s past sent_at", 300s, 61'001ms, BodyOutcome::Recorded},
        {"300 s monotonic, exactly 61 s past sent_at", 300s, 61s, BodyOutcome::Replayed},
        {"300 s monotonic, the wall clock set back 250 s", 300s, 50s, BodyOutcome::Replayed},
        {"299 s monotonic, an hour past sent_at", 299s, 3600s, BodyOutcome::Replayed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        RelayedBodyRecord record(dir.path());
        const RelayedBodyRecord::Body body{base::Uuid::new_v4(), base::Uuid::new_v4(), kBodySentAt};
        ASSERT_EQ(record.record(body, body_wall(1s), kBodyInstant).value(), BodyOutcome::Recorded);
        EXPECT_EQ(record.record(body, body_wall(c.wall), kBodyInstant + c.steady).value(), c.again);
    }
}

// Relayed requests are checked on the blocking pool, several at once: each id is served once,
// and the file keeps the latest sent_at of each credential.
TEST(RelayedBodyRecord, ParallelPresentationsServeEachIdOnceAndKeepTheLatestFloor) {
    test_support::TempDir dir;
    RelayedBodyRecord record(dir.path());
    const std::vector<base::Uuid> credentials{base::Uuid::new_v4(), base::Uuid::new_v4()};
    std::vector<RelayedBodyRecord::Body> bodies;
    for (int i = 0; i < 40; ++i) {
        bodies.push_back({credentials[static_cast<std::size_t>(i) % 2], base::Uuid::new_v4(),
                          body_wall(std::chrono::milliseconds(i))});
    }
    std::atomic<int> recorded{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread in another order, so that later and earlier bodies meet.
            for (std::size_t n = 0; n < bodies.size(); ++n) {
                const auto& body = bodies[t % 2 == 0 ? n : bodies.size() - 1 - n];
                const auto outcome = record.record(body, body_wall(1s), kBodyInstant);
                ASSERT_TRUE(outcome);
                (*outcome == BodyOutcome::Recorded ? recorded : refused)++;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(recorded, 40);
    EXPECT_EQ(refused, 120);

    auto floors = json::read<std::vector<RelayFloor>>(test_support::read_file(record.file()));
    ASSERT_TRUE(floors);
    ASSERT_EQ(floors->size(), 2u);
    for (const RelayFloor& floor : *floors) {
        EXPECT_EQ(floor.sent_at,
                  floor.credential_id == credentials[0] ? body_wall(38ms) : body_wall(39ms));
    }
}

}  // namespace
}  // namespace quorvane::api
