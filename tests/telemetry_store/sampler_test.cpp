#include "core/telemetry_store/sampler.hpp"

#include "core/telemetry_store/sample_job.hpp"
#include "core/telemetry_store/store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/eventually.hpp"
#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::telemetry_store {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

const base::Uuid kDevice = base::Uuid::parse("3d5e7f90-1a2b-4c3d-8e4f-5a6b7c8d9e0f").value();

// The number of stored samples; 0 while the file or its table does not exist yet.
std::int64_t rows(const fs::path& db) {
    if (!fs::exists(db)) return 0;
    try {
        SQLite::Database d(db.string());
        d.setBusyTimeout(2000);
        return d.execAndGet("SELECT count(*) FROM health_samples").getInt64();
    } catch (const std::exception&) {
        return 0;
    }
}

TEST(SamplerLoop, RunsOneJobAtATimeAndSurvivesFailingJobs) {
    asio::io_context ioc;  // declared before the pool, so the pool is joined first
    asio::thread_pool pool(4);
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
    std::atomic<int> calls{0};
    asio::co_spawn(ioc,
                   run_sampler_loop(pool, 1ms,
                                    [&] {
                                        int now = ++in_flight;
                                        if (now > most_in_flight) most_in_flight = now;
                                        int call = ++calls;
                                        // A job that takes a while (a pacing sleep), so
                                        // that an overlap would show.
                                        std::this_thread::sleep_for(2ms);
                                        --in_flight;
                                        if (call == 6) ioc.stop();
                                        if (call % 2 == 1) throw std::runtime_error("job fault");
                                    }),
                   asio::detached);
    ioc.run_for(30s);
    pool.join();
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(most_in_flight, 1);
}

TEST(SamplerLoop, TakesTheFirstSampleAtOnce) {
    asio::io_context ioc;
    asio::thread_pool pool(1);
    std::atomic<int> calls{0};
    asio::co_spawn(ioc,
                   run_sampler_loop(pool, 1h,
                                    [&] {
                                        ++calls;
                                        ioc.stop();
                                    }),
                   asio::detached);
    auto started = std::chrono::steady_clock::now();
    ioc.run_for(30s);
    pool.join();
    EXPECT_EQ(calls, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(TelemetrySampler, StoresSamplesOfThisMachineAtTheInjectedPeriod) {
    TempDir dir;
    const fs::path db = dir / "state" / kDatabaseFileName;
    asio::io_context ioc;
    asio::thread_pool pool(2);
    start_telemetry_sampler(ioc.get_executor(), pool, db, kDevice, 20ms);
    std::thread runner([&] { ioc.run(); });

    // Each sample takes the 120 ms CPU window; wait for three of them, with a generous bound.
    EXPECT_TRUE(test_support::eventually([&] { return rows(db) >= 3; }, 60s));
    ioc.stop();
    runner.join();
    pool.join();

    auto listing = query(db, base::DateTime::from_unix(0, 0),
                         base::DateTime::from_unix(253'402'300'799, 0), 100);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_GE(listing->samples.size(), 3u);
    for (const auto& sample : listing->samples) {
        EXPECT_EQ(sample.device_id, kDevice);
        EXPECT_GT(sample.memory_total_bytes, 0u);
    }
}

class SampleJobTest : public ::testing::Test {
protected:
    SampleJobTest() {
        fs::copy(fs::path(QUORVANE_FIXTURES_DIR) / "health" / "captured-root", root_.path(),
                 fs::copy_options::recursive);
        runner_.on(command::Tool::Systemctl, health::kFailedUnitsArgs, std::string());
    }
    void job(const fs::path& db) {
        sample_and_store_job(
            health::SampleSources{
                .runner = runner_, .root = health::SourceRoot(root_.path()), .cpu_interval = {}},
            db, kDevice);
    }

    TempDir root_;
    TempDir state_;
    test_support::FakeRunner runner_;
};

TEST_F(SampleJobTest, AnUnreadableSourceAddsNoRowUntilItIsBack) {
    const fs::path db = state_ / kDatabaseFileName;
    const fs::path loadavg = root_.path() / "proc" / "loadavg";
    const std::string saved = test_support::read_file(loadavg);
    fs::remove(loadavg);
    job(db);
    EXPECT_EQ(rows(db), 0);
    EXPECT_FALSE(fs::exists(db));  // the store was not touched

    test_support::write_file(loadavg, saved);
    job(db);
    EXPECT_EQ(rows(db), 1);
}

TEST_F(SampleJobTest, AStoreThatFailsDropsTheSampleUntilItWorksAgain) {
    const fs::path blocker = state_ / "blocker";
    const fs::path db = blocker / kDatabaseFileName;
    test_support::write_file(blocker, "");  // the database's directory cannot be created
    job(db);
    EXPECT_FALSE(fs::exists(db));

    fs::remove(blocker);
    job(db);
    EXPECT_EQ(rows(db), 1);
}

}  // namespace
}  // namespace quorvane::telemetry_store
