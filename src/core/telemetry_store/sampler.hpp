#pragma once

#include "core/base/uuid.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <functional>

// The health sampler: a task that keeps the telemetry store filled while the daemon serves its
// local API. Its blocking work runs on the blocking pool; the task itself only waits.
namespace quorvane::telemetry_store {

// Time from the end of one sample to the start of the next.
inline constexpr std::chrono::seconds kSamplePeriod{10};

// Runs `job` on the pool, waits for it to end (however it ends), waits `period`, and again,
// without end; the first job starts at once. At most one job is in flight at any time.
boost::asio::awaitable<void> run_sampler_loop(boost::asio::thread_pool& pool,
                                              std::chrono::steady_clock::duration period,
                                              std::function<void()> job);

// The sampler's task body: the loop above over telemetry_store::sample_and_store_job for this
// database and device.
boost::asio::awaitable<void> run_telemetry_sampler(
    boost::asio::thread_pool& pool, std::filesystem::path database, base::Uuid device_id,
    std::chrono::steady_clock::duration period = kSamplePeriod);

// Starts run_telemetry_sampler as a detached task on `executor`. Nobody joins or stops it; it
// ends when the runtime behind the executor shuts down.
void start_telemetry_sampler(const boost::asio::any_io_executor& executor,
                             boost::asio::thread_pool& pool, std::filesystem::path database,
                             base::Uuid device_id,
                             std::chrono::steady_clock::duration period = kSamplePeriod);

}  // namespace quorvane::telemetry_store
