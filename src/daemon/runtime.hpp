#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <time.h>

#include <chrono>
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

    // Stops the workers, the connection threads and the pool. Tasks still running are dropped,
    // blocking jobs queued but not started are dropped without running, and a blocking job
    // already running gets `kBlockingGrace` to end. Only then are the pending handlers of every
    // context destroyed (the dropped jobs hold work on the connection contexts and the tasks
    // they serve, so all contexts exist until none is left) and what was retained released.
    // Termination signals are blocked first, so that releasing the handlers does not let a late
    // signal end the process with the default action.
    //
    // A blocking job still running after the grace (a read from a hung network file system) is
    // never joined: the runtime cannot be torn down under it, so the process's output is flushed
    // and the process ends at once with `exit_status`.
    void shutdown(int exit_status = 1);

    static constexpr std::chrono::seconds kBlockingGrace{5};
    static constexpr std::size_t kBlockingThreads = 8;

private:
    // The contexts' pending handlers are destroyed by `shutdown`, in an order of its choosing,
    // before any context itself is.
    class Context : public boost::asio::io_context {
    public:
        using execution_context::shutdown;
        using io_context::io_context;
    };
    class Pool : public boost::asio::thread_pool {
    public:
        using execution_context::shutdown;
        using thread_pool::thread_pool;
    };

    // True when the pool's threads have ended within the grace.
    bool join_blocking_pool();
    // Every `kIdleCheckPeriod`: when the connection threads have worked since the last check
    // but not in the period just ended, the heaps' free memory goes back to the system.
    void arm_idle_trim();
    void trim_if_idle();

    Context main_{1};
    Context workers_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> worker_guard_;
    std::mutex start_mutex_;
    std::unique_ptr<Pool> blocking_;
    std::vector<std::thread> worker_threads_;
    std::mutex retained_mutex_;
    std::vector<std::shared_ptr<void>> retained_;
    bool shut_down_ = false;
    struct ConnectionContext {
        Context io{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
            boost::asio::make_work_guard(io);
        std::thread thread;
        std::optional<clockid_t> cpu_clock;  // the thread's CPU time
    };
    std::vector<std::unique_ptr<ConnectionContext>> connection_contexts_;
    // On the worker context; destroyed before it.
    std::optional<boost::asio::steady_timer> idle_trim_timer_;
    std::chrono::nanoseconds connection_cpu_time_{0};
    bool worked_since_trim_ = false;
};

// For a process that serves for long (the daemon, the root helper): the C library's allocator
// keeps the memory it has freed (up to some megabytes at the top of each thread's heap) instead
// of handing it back after every request of some tens of kilobytes, which each next request
// then faults in, page by page, again.
//
// What a burst leaves kept in the heaps of the many threads goes back once the connection
// threads have gone idle (see `Runtime`).
void keep_freed_memory_for_reuse() noexcept;

}  // namespace quorvane::daemon
