#include "core/telemetry_store/sampler.hpp"

#include "core/base/blocking.hpp"
#include "core/base/log.hpp"
#include "core/telemetry_store/sample_job.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorvane::telemetry_store {

namespace asio = boost::asio;

namespace {

const log::Target& target() {
    static const log::Target t{log::core_target("telemetry_store")};
    return t;
}

// The job on a pool thread. A job that ends abnormally ends only itself: the exception stays
// here and the loop goes on.
asio::awaitable<void> run_on_pool(asio::thread_pool& pool, const std::function<void()>& job) {
    co_await base::on_pool(pool, [&job] {
        try {
            job();
        } catch (...) {
        }
    });
}

}  // namespace

asio::awaitable<void> run_sampler_loop(asio::thread_pool& pool,
                                       std::chrono::steady_clock::duration period,
                                       std::function<void()> job) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        try {
            co_await run_on_pool(pool, job);
        } catch (...) {  // the job's outcome is not looked at
        }
        // The period starts when the job has ended; lost time is not made up.
        timer.expires_after(period);
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

asio::awaitable<void> run_telemetry_sampler(asio::thread_pool& pool, std::filesystem::path database,
                                            base::Uuid device_id,
                                            std::chrono::steady_clock::duration period) {
    // Each job gets its own copy of the path and the id. A store that fails is logged when it
    // starts to fail, or fails otherwise, and when it stores again, not every 10 s in between;
    // jobs run one at a time, so they share the last failure without a lock.
    auto failing = std::make_shared<std::optional<std::string>>();
    std::function<void()> job = [database = std::move(database), device_id, failing] {
        auto stored = sample_and_store_job(database, device_id);
        if (stored) {
            if (failing->has_value()) target().info("telemetry samples are stored again");
            failing->reset();
        } else if (*failing != stored.error().message()) {
            *failing = stored.error().message();
            target().warn("telemetry sample not stored; skipped",
                          log::error_field("error", stored.error()));
        }
    };
    co_await run_sampler_loop(pool, period, std::move(job));
}

void start_telemetry_sampler(const asio::any_io_executor& executor, asio::thread_pool& pool,
                             std::filesystem::path database, base::Uuid device_id,
                             std::chrono::steady_clock::duration period) {
    asio::co_spawn(executor, run_telemetry_sampler(pool, std::move(database), device_id, period),
                   asio::detached);
}

}  // namespace quorvane::telemetry_store
