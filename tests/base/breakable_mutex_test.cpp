#include "core/base/breakable_mutex.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/eventually.hpp"

namespace quorvane::base {
namespace {

// Whether the thread `tid` of this process is asleep in the kernel (state S in its stat), as a
// thread that waits for a lock is.
bool sleeps_in_the_kernel(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses and may hold any character.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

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
    std::atomic<pid_t> writer_thread = 0;
    std::thread writer([&] {
        writer_thread = ::gettid();
        auto guard = mutex.lock();
        written = guard.has_value();
    });
    // The writer has come to the lock and sleeps in it.
    EXPECT_TRUE(test_support::eventually(
        [&] { return writer_thread != 0 && sleeps_in_the_kernel(writer_thread); },
        std::chrono::seconds(10)));
    EXPECT_FALSE(written);
    first.reset();
    EXPECT_FALSE(written);
    second.reset();
    writer.join();
    EXPECT_TRUE(written);
}

}  // namespace
}  // namespace quorvane::base
