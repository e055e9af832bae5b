#include "daemon/runtime.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>

namespace quorvane::daemon {
namespace {

constexpr std::size_t kBlockingThreads = 8;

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
            connection_contexts_.push_back(std::move(context));
        }
    }
    std::vector<boost::asio::any_io_executor> executors;
    executors.reserve(connection_contexts_.size());
    for (const auto& context : connection_contexts_)
        executors.push_back(context->io.get_executor());
    return executors;
}

boost::asio::thread_pool& Runtime::blocking_pool() {
    std::lock_guard lock(start_mutex_);
    if (!blocking_) blocking_.emplace(kBlockingThreads);
    return *blocking_;
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::retain(std::shared_ptr<void> object) {
    std::lock_guard lock(retained_mutex_);
    retained_.push_back(std::move(object));
}

void Runtime::shutdown() {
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
    for (auto& t : worker_threads_) {
        if (t.joinable()) t.join();
    }
    for (auto& context : connection_contexts_) {
        if (context->thread.joinable()) context->thread.join();
    }
    if (blocking_) {
        blocking_->stop();
        blocking_->join();
    }
    main_.stop();

    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    std::lock_guard lock(retained_mutex_);
    retained_.clear();
}

void keep_freed_memory_for_reuse() noexcept {
    // Setting either also ends glibc's moving of both thresholds with what is freed.
    (void)::mallopt(M_MMAP_THRESHOLD, 4 << 20);  // above a helper frame: those are reused too
    (void)::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

}  // namespace quorvane::daemon
