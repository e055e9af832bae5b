#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace quorvane::base {

// A mutex that remembers a holder that left by an exception: the table it guards may then be
// half changed, so every later locker is refused and reports the table's own error. C++ mutexes
// do not do this by themselves.
class BreakableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : mutex_(std::exchange(other.mutex_, nullptr)), exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (mutex_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) {
                mutex_->broken_.store(true, std::memory_order_release);
            }
            mutex_->mutex_.unlock();
        }

    private:
        friend class BreakableMutex;
        explicit Guard(BreakableMutex& mutex) noexcept
            : mutex_(&mutex), exceptions_(std::uncaught_exceptions()) {}
        BreakableMutex* mutex_;
        int exceptions_;
    };

    // A reader's hold: any number at once, none beside a Guard. A reader changes nothing, so
    // one that leaves by an exception breaks nothing.
    class SharedGuard {
    public:
        SharedGuard(SharedGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        SharedGuard& operator=(SharedGuard&&) = delete;
        SharedGuard(const SharedGuard&) = delete;
        SharedGuard& operator=(const SharedGuard&) = delete;
        ~SharedGuard() {
            if (mutex_ != nullptr) mutex_->mutex_.unlock_shared();
        }

    private:
        friend class BreakableMutex;
        explicit SharedGuard(BreakableMutex& mutex) noexcept : mutex_(&mutex) {}
        BreakableMutex* mutex_;
    };

    BreakableMutex() = default;
    BreakableMutex(const BreakableMutex&) = delete;
    BreakableMutex& operator=(const BreakableMutex&) = delete;

    // Waits for the mutex; nothing when an earlier holder broke it. A broken mutex stays broken.
    std::optional<Guard> lock() {
        mutex_.lock();
        if (broken_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(*this);
    }

    // Takes the mutex only when no one holds it: nothing when it is held or broken.
    std::optional<Guard> try_lock() {
        if (!mutex_.try_lock()) return std::nullopt;
        if (broken_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(*this);
    }

    // Waits until no Guard is held; nothing when an earlier holder broke the mutex.
    std::optional<SharedGuard> lock_shared() {
        mutex_.lock_shared();
        if (broken_.load(std::memory_order_acquire)) {
            mutex_.unlock_shared();
            return std::nullopt;
        }
        return SharedGuard(*this);
    }

    bool broken() const noexcept { return broken_.load(std::memory_order_acquire); }

private:
    std::shared_mutex mutex_;
    std::atomic<bool> broken_{false};
};

}  // namespace quorvane::base
