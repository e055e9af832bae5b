#include "core/base/breakable_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace quorvane::base {
namespace {

void leave_by_exception(BreakableMutex& mutex, bool shared) {
    try {
        if (shared) {
            auto guard = mutex.lock_shared();
            throw std::runtime_error("reader failed");
        }
        auto guard = mutex.lock();
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
}

TEST(BreakableMutex, AWriterLeavingByAnExceptionBreaksItForEveryone) {
    BreakableMutex mutex;
    leave_by_exception(mutex, false);
    EXPECT_TRUE(mutex.broken());
    EXPECT_FALSE(mutex.lock());
    EXPECT_FALSE(mutex.lock_shared());
}

TEST(BreakableMutex, AReaderLeavingByAnExceptionBreaksNothing) {
    BreakableMutex mutex;
    leave_by_exception(mutex, true);
    EXPECT_FALSE(mutex.broken());
    EXPECT_TRUE(mutex.lock());
}

TEST(BreakableMutex, ReadersShareItAndAWriterWaitsForThemAll) {
    BreakableMutex mutex;
    auto first = mutex.lock_shared();
    auto second = mutex.lock_shared();
    ASSERT_TRUE(first && second);

    std::atomic<bool> written = false;
    std::thread writer([&] {
        auto guard = mutex.lock();
        written = guard.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written);
    first.reset();
    EXPECT_FALSE(written);
    second.reset();
    writer.join();
    EXPECT_TRUE(written);
}

}  // namespace
}  // namespace quorvane::base
