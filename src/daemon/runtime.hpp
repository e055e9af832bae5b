#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvane::daemon {

// The process's asynchronous runtime. The daemon body runs on the main thread's context;
// tasks it spawns go to the worker context, served by a pool of threads; blocking work (console
// answers, health samples, telemetry queries) goes to the blocking pool. Each pool's threads
// start when the pool is first asked for, so that a subcommand that needs neither (a worker's
// one request, a version) starts no thread.
class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& main_context() noexcept { return main_; }
    // These start the pool's threads on first use; they throw std::system_error when the
    // threads cannot be started.
    boost::asio::io_context& worker_context();
    boost::asio::thread_pool& blocking_pool();

    // Keeps an object alive until the runtime shuts down (signal handlers that must stay
    // registered until the process ends).
    void retain(std::shared_ptr<void> object);

    // Stops the workers and the pool, dropping tasks still running, and releases what was
    // retained. Termination signals are blocked first, so that releasing the handlers does not
    // let a late signal end the process with the default action.
    void shutdown();

private:
    boost::asio::io_context main_{1};
    boost::asio::io_context workers_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> worker_guard_;
    std::mutex start_mutex_;
    std::optional<boost::asio::thread_pool> blocking_;
    std::vector<std::thread> worker_threads_;
    std::mutex retained_mutex_;
    std::vector<std::shared_ptr<void>> retained_;
    bool shut_down_ = false;
};

}  // namespace quorvane::daemon
