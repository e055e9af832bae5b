#pragma once

#include "core/accounts/resolve_execution_user.hpp"
#include "core/base/breakable_mutex.hpp"
#include "core/command/process_runner.hpp"
#include "core/command/runner.hpp"
#include "core/containers/inventory.hpp"
#include "core/desktop_session/desktop_session.hpp"
#include "core/files/uploads.hpp"
#include "core/packages/action.hpp"
#include "core/packages/query.hpp"
#include "core/root_helper/request.hpp"
#include "core/root_helper/response.hpp"
#include "core/root_helper_server/worker_uploads.hpp"
#include "core/schedules/schedule_system.hpp"
#include "core/terminal/session_table.hpp"
#include "core/user_worker/launcher.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::root_helper_server {

using Clock = std::chrono::steady_clock;

// How long an entry of a session or upload table may sit unused before the idle test drops it,
// so that an abandoned session cannot keep the helper up.
inline constexpr std::chrono::seconds kAbandonedAfter{600};

// A part of the shared state that keeps the helper running while it holds work: the root
// terminal sessions, the root and worker upload tables, the desktop host state, the jobs that
// schedules run at once left running.
class IdleHold {
public:
    virtual ~IdleHold() = default;
    // Called by the idle test only. Drops what has been unused for kAbandonedAfter or more at
    // `now`, then tells whether anything is left that a helper exit would cut short.
    virtual bool holds_work(Clock::time_point now) = 0;
};

// How the helper starts per-user workers: the program (empty: this executable; tests run their
// own) and the bounds of one worker run.
struct WorkerSettings {
    std::filesystem::path executable{};
    std::chrono::milliseconds operation_limit = user_worker::kOperationTimeLimit;
    std::chrono::milliseconds upload_step_limit = user_worker::kUploadStepTimeLimit;
    std::size_t answer_cap = user_worker::kMaxMessageBytes;
};

// The helper's shared state, built once per process; every connection task holds a share and
// hands it to the executor. Each area that gives the executor its operations adds its table as
// a member here and, when the table can hold work between requests, lists it in `idle_holds`.
struct RootHelperState {
    std::vector<std::shared_ptr<IdleHold>> idle_holds;
    // The programs the operations run (ps, systemctl, journalctl, getent, runuser...): real
    // processes, or a test's.
    std::shared_ptr<command::Runner> runner = std::make_shared<command::ProcessRunner>();
    // The machine the schedule operations work on, with the one lock of cron edits; what its
    // runs left running is one of the `idle_holds` (`make_root_helper_state`).
    std::shared_ptr<schedules::ScheduleSystem> schedules = schedules::ScheduleSystem::machine();
    // Uploads made as root; listed in `idle_holds` by `make_root_helper_state`.
    std::shared_ptr<files::UploadTable> root_uploads = std::make_shared<files::UploadTable>();
    // Uploads made as a login user through the per-user worker; listed in `idle_holds` by
    // `make_root_helper_state`.
    std::shared_ptr<WorkerUploadTable> worker_uploads = std::make_shared<WorkerUploadTable>();
    WorkerSettings worker;
    // Where an execution user's resolution reads login.defs, and its lookup's bounds.
    accounts::ResolutionSetup resolution;
    // The root and login-user shells of every connection.
    std::shared_ptr<terminal::TerminalSessionTable> terminals =
        std::make_shared<terminal::TerminalSessionTable>();
    // The time bounds of the package tools; tests shorten them.
    struct PackageBounds {
        packages::QueryBounds query;
        packages::ActionBounds action;
    } package_bounds;
    // Where root's container inventory looks for the engine, and its time bounds.
    containers::InventoryOptions containers = containers::InventoryOptions::for_root();
    // The running desktop session hosts and the starts in progress; listed in `idle_holds` by
    // `make_root_helper_state`.
    std::shared_ptr<desktop_session::DesktopHostState> desktop =
        desktop_session::new_host_state(desktop_session::kStateDirectory);
};

// The state's resolution and a worker started with the state's program, bounded by `limit`.
inline WorkerRun worker_run(RootHelperState& state, std::chrono::milliseconds limit) {
    return {
        [&state](std::string_view name) {
            return accounts::resolve_execution_user(*state.runner, name, state.resolution);
        },
        [&state, limit](const payloads::UserResolvedPayload& user,
                        const user_worker::UserWorkerRequest& request) {
            return user_worker::spawn_and_send_request(*state.runner, user, request,
                                                       {.executable = state.worker.executable,
                                                        .time_limit = limit,
                                                        .answer_cap = state.worker.answer_cap});
        },
    };
}

// The terminal sessions' part of the idle test: a session used within kAbandonedAfter keeps
// the helper running; older ones are ended here.
class TerminalHold final : public IdleHold {
public:
    explicit TerminalHold(std::shared_ptr<terminal::TerminalSessionTable> table)
        : table_(std::move(table)) {}
    bool holds_work(Clock::time_point now) override { return table_->holds_sessions(now); }

private:
    std::shared_ptr<terminal::TerminalSessionTable> table_;
};

// The upload table's part of the idle test: an open upload keeps the helper running, so a
// client pausing between chunks does not lose its upload; one idle for 600 s is dropped here.
class UploadHold final : public IdleHold {
public:
    explicit UploadHold(std::shared_ptr<files::UploadTable> table) : table_(std::move(table)) {}
    bool holds_work(Clock::time_point now) override { return table_->holds_work(now); }

private:
    std::shared_ptr<files::UploadTable> table_;
};

// The worker upload table's part of the idle test: an open upload as a login user keeps the
// helper running, as a root upload does; one idle for 600 s is dropped here, its temporary file
// removed by a worker of the state where root does not hold the directory.
class WorkerUploadHold final : public IdleHold {
public:
    // `state` owns this hold; its table is looked up at each test.
    explicit WorkerUploadHold(RootHelperState& state) : state_(state) {}
    bool holds_work(Clock::time_point now) override {
        return state_.worker_uploads->holds_work(
            now, worker_run(state_, state_.worker.upload_step_limit));
    }

private:
    RootHelperState& state_;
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

// The desktop sessions' part of the idle test: a registered host is never abandoned by an idle
// exit, and a start in progress is not cut short.
class DesktopHold final : public IdleHold {
public:
    explicit DesktopHold(std::shared_ptr<desktop_session::DesktopHostState> state)
        : state_(std::move(state)) {}
    bool holds_work(Clock::time_point) override {
        return desktop_holds_work(state_->starts_in_progress, state_->lock, state_->sessions);
    }

private:
    std::shared_ptr<desktop_session::DesktopHostState> state_;
};

// The schedules' part of the idle test: a task run at once may leave a job in the background,
// which the helper's exit would kill with the rest of its unit. While the helper's own cgroup
// (or, without one, a session such a run started) holds a process, the helper stays.
class ScheduleJobsHold final : public IdleHold {
public:
    // `state` owns this hold; its schedule system is looked up at each test, since tests replace
    // it.
    explicit ScheduleJobsHold(const RootHelperState& state) : state_(state) {}
    bool holds_work(Clock::time_point) override {
        return state_.schedules->started_jobs().holds_processes();
    }

private:
    const RootHelperState& state_;
};

// The state of a helper process, its tables listed among the idle holds.
inline std::shared_ptr<RootHelperState> make_root_helper_state() {
    auto state = std::make_shared<RootHelperState>();
    state->idle_holds.push_back(std::make_shared<UploadHold>(state->root_uploads));
    state->idle_holds.push_back(std::make_shared<WorkerUploadHold>(*state));
    state->idle_holds.push_back(std::make_shared<TerminalHold>(state->terminals));
    state->idle_holds.push_back(std::make_shared<DesktopHold>(state->desktop));
    state->idle_holds.push_back(std::make_shared<ScheduleJobsHold>(*state));
    return state;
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

}  // namespace quorvane::root_helper_server
