#pragma once

#include "core/base/breakable_mutex.hpp"
#include "core/command/runner.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::root_helper {

using Clock = std::chrono::steady_clock;

// How long an entry of a session or upload table may sit unused before the idle test drops it,
// so that an abandoned session cannot keep the helper up.
inline constexpr std::chrono::seconds kAbandonedAfter{600};

// A part of the shared state that keeps the helper running while it holds work: the root
// terminal sessions, the two upload tables, the desktop host state.
class IdleHold {
public:
    virtual ~IdleHold() = default;
    // Called by the idle test only. Drops what has been unused for kAbandonedAfter or more at
    // `now`, then tells whether anything is left that a helper exit would cut short.
    virtual bool holds_work(Clock::time_point now) = 0;
};

// The helper's shared state, built once per process; every connection task holds a share and
// hands it to the executor. Each area that gives the executor its operations adds its table as
// a member here and, when the table can hold work between requests, lists it in `idle_holds`.
struct RootHelperState {
    std::vector<std::shared_ptr<IdleHold>> idle_holds;
    // The runner of the tools the operations start: the server's own. Without one, every
    // operation that runs a tool fails.
    command::Runner* runner = nullptr;
};

// The desktop host state's part of the idle test: a start in progress or a session in the map
// keeps the helper running. A map whose lock a holder broke counts as empty: its sessions can no
// longer be reached through it anyway.
template <class SessionMap>
bool desktop_holds_work(const std::atomic<std::uint64_t>& starts_in_progress,
                        base::BreakableMutex& map_lock, const SessionMap& sessions) {
    if (starts_in_progress.load(std::memory_order_acquire) != 0) return true;
    auto guard = map_lock.lock();
    return guard && !sessions.empty();
}

// The counting semaphore of served connections. Taking never waits; a permit goes back when
// its holder releases it or is destroyed.
class ConnectionLimit {
public:
    class Permit {
    public:
        Permit(Permit&& other) noexcept : limit_(std::exchange(other.limit_, nullptr)) {}
        Permit& operator=(Permit&&) = delete;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }
        void release() noexcept {
            if (limit_ != nullptr) std::exchange(limit_, nullptr)->in_use_.fetch_sub(1);
        }

    private:
        friend class ConnectionLimit;
        explicit Permit(ConnectionLimit& limit) noexcept : limit_(&limit) {}
        ConnectionLimit* limit_;
    };

    explicit ConnectionLimit(std::size_t permits) noexcept : permits_(permits) {}
    ConnectionLimit(const ConnectionLimit&) = delete;
    ConnectionLimit& operator=(const ConnectionLimit&) = delete;

    std::optional<Permit> try_take() noexcept {
        std::size_t used = in_use_.load();
        do {
            if (used >= permits_) return std::nullopt;
        } while (!in_use_.compare_exchange_weak(used, used + 1));
        return Permit(*this);
    }
    // The number of connections being served.
    std::size_t in_use() const noexcept { return in_use_.load(); }

private:
    std::size_t permits_;
    std::atomic<std::size_t> in_use_{0};
};

// The idle test, made when the idle period has passed without a new connection: the helper may
// end only when no connection is being served and no part of the state holds work. Every hold is
// asked, so each one prunes its abandoned entries even when an earlier one already holds.
inline bool may_end(const ConnectionLimit& connections, RootHelperState& state,
                    Clock::time_point now) {
    bool held = connections.in_use() != 0;
    for (const auto& hold : state.idle_holds) {
        if (hold->holds_work(now)) held = true;
    }
    return !held;
}

}  // namespace quorvane::root_helper
