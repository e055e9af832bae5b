#include "daemon/runtime.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <utility>

namespace quorvane::daemon {
namespace {

// Connection threads that used less CPU time than this in one period are idle: the timers of
// connections that wait cost microseconds. A burst's memory goes back within two periods of its
// end; a check costs one clock reading per connection thread.
constexpr std::chrono::seconds kIdleCheckPeriod{1};
constexpr std::chrono::milliseconds kIdleCpuTime{1};

// One worker per processor the process may run on (its affinity, as taskset or systemd's
// CPUAffinity= set it): more threads than that only hand work to each other.
std::size_t worker_count() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
    }
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime() : worker_guard_(boost::asio::make_work_guard(workers_)) {}

boost::asio::io_context& Runtime::worker_context() {
    std::lock_guard lock(start_mutex_);
    if (worker_threads_.empty() && !shut_down_) {
        const std::size_t count = worker_count();
        worker_threads_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            worker_threads_.emplace_back([this] { workers_.run(); });
        }
    }
    return workers_;
}

std::vector<boost::asio::any_io_executor> Runtime::connection_executors() {
    std::lock_guard lock(start_mutex_);
    if (connection_contexts_.empty() && !shut_down_) {
        const std::size_t count = worker_count();
        connection_contexts_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto context = std::make_unique<ConnectionContext>();
            context->thread = std::thread([io = &context->io] { io->run(); });
            clockid_t clock{};
            if (::pthread_getcpuclockid(context->thread.native_handle(), &clock) == 0) {
                context->cpu_clock = clock;
            }
            connection_contexts_.push_back(std::move(context));
        }
        idle_trim_timer_.emplace(workers_);
        arm_idle_trim();
    }
    std::vector<boost::asio::any_io_executor> executors;
    executors.reserve(connection_contexts_.size());
    for (const auto& context : connection_contexts_)
        executors.push_back(context->io.get_executor());
    return executors;
}

boost::asio::thread_pool& Runtime::blocking_pool() {
    std::lock_guard lock(start_mutex_);
    if (!blocking_) blocking_ = std::make_unique<Pool>(kBlockingThreads);
    return *blocking_;
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::retain(std::shared_ptr<void> object) {
    std::lock_guard lock(retained_mutex_);
    retained_.push_back(std::move(object));
}

void Runtime::arm_idle_trim() {
    idle_trim_timer_->expires_after(kIdleCheckPeriod);
    idle_trim_timer_->async_wait([this](boost::system::error_code error) {
        if (error) return;
        trim_if_idle();
        arm_idle_trim();
    });
}

void Runtime::trim_if_idle() {
    std::chrono::nanoseconds total{0};
    for (const auto& context : connection_contexts_) {
        timespec used{};
        if (!context->cpu_clock || ::clock_gettime(*context->cpu_clock, &used) != 0) continue;
        total += std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }
    const bool worked = total - connection_cpu_time_ > kIdleCpuTime;
    connection_cpu_time_ = total;
    if (worked) {
        worked_since_trim_ = true;
    } else if (std::exchange(worked_since_trim_, false)) {
        (void)::malloc_trim(0);
    }
}

bool Runtime::join_blocking_pool() {
    // The pool has no timed join: a thread of its own joins it and tells when it is done.
    auto joined = std::make_shared<std::promise<void>>();
    std::future<void> done = joined->get_future();
    std::thread joiner([pool = blocking_.get(), joined] {
        pool->join();
        joined->set_value();
    });
    if (done.wait_for(kBlockingGrace) == std::future_status::ready) {
        joiner.join();
        return true;
    }
    joiner.detach();
    return false;
}

void Runtime::shutdown(int exit_status) {
    if (shut_down_) return;
    {
        std::lock_guard lock(start_mutex_);
        shut_down_ = true;
    }
    worker_guard_.reset();
    workers_.stop();
    for (auto& context : connection_contexts_) {
        context->guard.reset();
        context->io.stop();
    }
    main_.stop();
    for (auto& t : worker_threads_) {
        if (t.joinable()) t.join();
    }
    for (auto& context : connection_contexts_) {
        if (context->thread.joinable()) context->thread.join();
    }
    if (blocking_) {
        blocking_->stop();  // its threads end after the job each is running
        if (!join_blocking_pool()) {
            // The detached joiner (and the job) still use the runtime: it stays as it is.
            std::fflush(nullptr);
            ::_exit(exit_status);
        }
    }

    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    // Nothing runs any more. The jobs the pool never started go first: each holds a coroutine
    // and work on the context that awaits it.
    if (blocking_) blocking_->shutdown();
    for (auto& context : connection_contexts_) context->io.shutdown();
    workers_.shutdown();
    main_.shutdown();
    std::lock_guard lock(retained_mutex_);
    retained_.clear();
}

void keep_freed_memory_for_reuse() noexcept {
    // Setting either also ends glibc's moving of both thresholds with what is freed.
    (void)::mallopt(M_MMAP_THRESHOLD, 4 << 20);  // above a helper frame: those are reused too
    (void)::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

}  // namespace quorvane::daemon
