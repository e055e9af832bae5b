#pragma once

#include <boost/asio/any_io_executor.hpp>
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
// tasks it spawns go to the worker context, served by a pool of threads; the local API's
// connections run on the connection contexts, one thread each; blocking work (console answers,
// health samples, telemetry queries, file work) goes to the blocking pool. Each pool's threads
// start when the pool is first asked for, so that a subcommand that needs none (a worker's one
// request, a version) starts no thread.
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
    // One context per processor the process may run on, each run by a thread of its own. What a
    // connection posts for itself (its reads, writes and handlers' steps) then stays on its
    // thread instead of waking another of a shared pool for every step.
    std::vector<boost::asio::any_io_executor> connection_executors();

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
    // Last, so that what their pending handlers hold (the server's state on the worker context,
    // jobs of the blocking pool) is released before those are.
    struct ConnectionContext {
        boost::asio::io_context io{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
            boost::asio::make_work_guard(io);
        std::thread thread;
    };
    std::vector<std::unique_ptr<ConnectionContext>> connection_contexts_;
};

// For a process that serves for long (the daemon, the root helper): the C library's allocator
// keeps the memory it has freed (up to some megabytes at the top of each thread's heap) instead
// of handing it back after every request of some tens of kilobytes, which each next request
// then faults in, page by page, again.
void keep_freed_memory_for_reuse() noexcept;

}  // namespace quorvane::daemon
