#include "core/root_helper_server/helper_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace quorvane::root_helper_server {
namespace {

// A table entry count with the time of its last use, as a session or upload table keeps it.
class FakeTable final : public IdleHold {
public:
    explicit FakeTable(std::vector<Clock::time_point> last_used)
        : last_used_(std::move(last_used)) {}
    bool holds_work(Clock::time_point now) override {
        ++asked_;
        std::erase_if(last_used_, [&](auto t) { return now - t >= kAbandonedAfter; });
        return !last_used_.empty();
    }
    int asked_ = 0;

private:
    std::vector<Clock::time_point> last_used_;
};

TEST(ConnectionLimit, PermitsAreTakenWithoutWaitingAndComeBack) {
    ConnectionLimit limit(2);
    auto a = limit.try_take();
    auto b = limit.try_take();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(limit.try_take());
    EXPECT_EQ(limit.in_use(), 2U);
    a->release();
    a->release();  // a second release gives nothing back twice
    EXPECT_EQ(limit.in_use(), 1U);
    { auto moved = std::move(*b); }
    EXPECT_EQ(limit.in_use(), 0U);
    EXPECT_TRUE(limit.try_take());
}

TEST(IdleTest, EndsOnlyWithoutConnectionsAndWithoutHeldWork) {
    const auto now = Clock::now();
    const struct {
        const char* name;
        bool connection_in_service;
        std::vector<Clock::time_point> entries;
        bool may_end;
    } cases[] = {
        {"nothing at all", false, {}, true},
        {"a connection still being served", true, {}, false},
        {"an entry used a minute ago", false, {now - std::chrono::seconds(60)}, false},
        {"an entry abandoned 600 s ago is dropped", false, {now - kAbandonedAfter}, true},
        {"a fresh entry beside an abandoned one", false, {now - kAbandonedAfter, now}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionLimit limit(32);
        auto permit = c.connection_in_service ? limit.try_take() : std::nullopt;
        RootHelperState state;
        auto table = std::make_shared<FakeTable>(c.entries);
        auto empty = std::make_shared<FakeTable>(std::vector<Clock::time_point>{});
        state.idle_holds = {table, empty};
        EXPECT_EQ(may_end(limit, state, now), c.may_end);
        // Every hold prunes its entries, whatever the others answer.
        EXPECT_EQ(table->asked_, 1);
        EXPECT_EQ(empty->asked_, 1);
    }
}

TEST(IdleTest, DesktopStartsAndSessionsHoldABrokenMapCountsAsEmpty) {
    std::atomic<std::uint64_t> starts{0};
    base::BreakableMutex lock;
    std::map<int, int> sessions;
    EXPECT_FALSE(desktop_holds_work(starts, lock, sessions));
    starts = 1;
    EXPECT_TRUE(desktop_holds_work(starts, lock, sessions));
    starts = 0;
    sessions[1] = 1;
    EXPECT_TRUE(desktop_holds_work(starts, lock, sessions));
    try {
        auto guard = lock.lock();
        throw std::runtime_error("a holder ends abnormally");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(lock.broken());
    EXPECT_FALSE(desktop_holds_work(starts, lock, sessions));
}

}  // namespace
}  // namespace quorvane::root_helper_server
