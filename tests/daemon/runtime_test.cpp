#include "daemon/runtime.hpp"

#include "core/base/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kQueuedJobs = 50;

// What the jobs of one test did.
struct Counts {
    std::atomic<int> started{0};  // jobs that occupy a pool thread
    std::atomic<int> queued{0};   // coroutines about to hand their job to the pool
    std::atomic<int> ran{0};      // queued jobs that ran after all
    std::atomic<int> unwound{0};  // coroutines of queued jobs destroyed
};

// Lives in the frame of a coroutine waiting for its job: counts the frame's destruction.
struct Unwound {
    std::atomic<int>* count;
    ~Unwound() { ++*count; }
};

asio::awaitable<void> wait_for_queued_job(asio::thread_pool& pool, Counts& counts) {
    Unwound frame{&counts.unwound};
    ++counts.queued;
    co_await base::on_pool(pool, [&counts] { ++counts.ran; });
}

// Occupies every pool thread with `busy` (one call per thread), then queues `kQueuedJobs` jobs
// from coroutines on the connection contexts, each holding work on its context.
template <class Busy>
void fill_pool(Runtime& runtime, Counts& counts, Busy busy) {
    auto& pool = runtime.blocking_pool();
    const int threads = static_cast<int>(Runtime::kBlockingThreads);
    for (int i = 0; i < threads; ++i) {
        asio::post(pool, [&counts, busy, i] {
            ++counts.started;
            busy(i);
        });
    }
    ASSERT_TRUE(test_support::eventually([&] { return counts.started >= threads; }, 20s));
    const auto executors = runtime.connection_executors();
    for (int i = 0; i < kQueuedJobs; ++i) {
        asio::co_spawn(executors[static_cast<std::size_t>(i) % executors.size()],
                       wait_for_queued_job(pool, counts), asio::detached);
    }
    ASSERT_TRUE(test_support::eventually([&] { return counts.queued >= kQueuedJobs; }, 20s));
}

TEST(RuntimeStop, QueuedJobsAreDroppedUnrunAndTheirCoroutinesUnwound) {
    Counts counts;
    Runtime runtime;
    // Each pool thread is busy for a while more, then ends of itself within the grace (a pacing
    // sleep: a job that takes its time).
    fill_pool(runtime, counts, [](int) { std::this_thread::sleep_for(300ms); });

    const auto began = Clock::now();
    runtime.shutdown();
    EXPECT_LT(Clock::now() - began, Runtime::kBlockingGrace);
    EXPECT_EQ(counts.ran, 0);
    EXPECT_EQ(counts.unwound, kQueuedJobs);
}

TEST(RuntimeStop, AJobThatNeverEndsIsLeftAfterTheGraceAndTheProcessEnds) {
    // The child is forked where the statement stands (the test process has no other thread
    // then), so that it shares the directory made here.
    GTEST_FLAG_SET(death_test_style, "fast");
    test_support::TempDir dir;
    const auto fifo = dir / "never-written";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto output = dir / "output";

    const auto began = Clock::now();
    EXPECT_EXIT(
        {
            // Output still in the buffer when the stop begins reaches its file.
            if (std::freopen(output.c_str(), "w", stdout) == nullptr) std::_Exit(90);
            std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
            Counts counts;
            Runtime runtime;
            fill_pool(runtime, counts, [&fifo](int i) {
                // No writer ever opens the FIFO: this open() blocks for good.
                if (i == 0) ::close(::open(fifo.c_str(), O_RDONLY));
                std::this_thread::sleep_for(300ms);  // the others: jobs that take their time
            });
            std::fputs("written before the stop", stdout);
            runtime.shutdown(7);
            std::_Exit(91);  // not reached: the stop ends the process
        },
        ::testing::ExitedWithCode(7), "");
    const auto took = Clock::now() - began;
    EXPECT_GE(took, Runtime::kBlockingGrace);
    EXPECT_LT(took, Runtime::kBlockingGrace + 5s);
    EXPECT_EQ(test_support::read_file(output), "written before the stop");
}

}  // namespace
}  // namespace quorvane::daemon
