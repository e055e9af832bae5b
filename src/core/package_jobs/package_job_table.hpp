#pragma once

#include "core/base/breakable_mutex.hpp"
#include "core/base/clock.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/package_jobs/package_action_error.hpp"
#include "core/payloads/packages_records.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvane::package_jobs {

inline constexpr std::chrono::seconds kConfirmationLifetime{60};
// Pending confirmations across all credentials; a prepare beyond this many is refused.
inline constexpr std::size_t kMaxPendingConfirmations = 16;
// Finished jobs kept for their queries; the one that finished earliest goes first.
inline constexpr std::size_t kMaxFinishedJobs = 16;

// A prepared action waiting for its credential's confirmation.
struct PendingConfirmation {
    std::optional<std::string> package;
    payloads::PackageActionKind action{};
    base::Uuid credential_id;
    base::DateTime expires_at;
};

// How a job ended: the status it keeps and the output shown with it.
struct JobOutcome {
    payloads::PackageJobStatus status{};
    std::optional<std::string> output;
};

// Runs one confirmed action to its end and tells how it ended, without throwing. In the daemon it
// sends `package_action` to the root helper and waits for the answer without a limit.
using RunAction = std::function<boost::asio::awaitable<JobOutcome>(payloads::PackageActionPayload)>;

// The daemon's one table of package confirmations and jobs, shared by every handler and job
// task. One lock guards all of it and is never held across the action's call; a holder that
// left by an exception breaks it, and from then on every operation is `StateUnavailable`.
// Times come from the wall clock handed in, and jobs run through the call handed in. At most one
// job is queued or running at a time.
class PackageJobTable {
public:
    PackageJobTable(std::shared_ptr<const base::Clock> clock, RunAction run_action);

    Result<payloads::PackageActionPreparedPayload> prepare(
        const base::Uuid& credential_id, const payloads::PackageActionPayload& request);
    // The new job (queued, `started_at` now) and the action it runs.
    struct Confirmed {
        base::Uuid job_id;
        payloads::PackageActionPayload request;
    };
    Result<Confirmed> confirm(const base::Uuid& credential_id, const base::Uuid& confirmation_id);
    Result<payloads::PackageJobPayload> query(const base::Uuid& credential_id,
                                              const base::Uuid& job_id);

    // The job task's two steps. Both do nothing when the lock is broken, and never throw.
    void mark_running(const base::Uuid& job_id);
    void finish(const base::Uuid& job_id, payloads::PackageJobStatus status,
                std::optional<std::string> output);

    // The call a job task runs its action through.
    const RunAction& run_action() const noexcept { return run_action_; }

    // Breaks the lock as a holder that failed half-way would (for tests of the unusable state).
    void break_lock_for_test();

private:
    // Ids are random values the agent made; a client can only look them up, never place them.
    using JobMap = std::unordered_map<base::Uuid, payloads::PackageJobPayload>;

    void purge_expired_confirmations(const base::DateTime& now);
    bool has_active_job() const;

    std::shared_ptr<const base::Clock> clock_;
    RunAction run_action_;
    base::BreakableMutex mutex_;
    std::deque<base::Uuid> finished_job_ids_;
    JobMap jobs_;
    std::unordered_map<base::Uuid, base::Uuid> owners_;
    std::unordered_map<base::Uuid, PendingConfirmation> confirmations_;
};

Result<payloads::PackageActionPreparedPayload> prepare_action(
    PackageJobTable& table, const base::Uuid& credential_id,
    const payloads::PackageActionPayload& request);

// Confirms and starts the job task, detached, on `executor`; returns the job id at once.
Result<base::Uuid> confirm_action(const std::shared_ptr<PackageJobTable>& table,
                                  const base::Uuid& credential_id,
                                  const base::Uuid& confirmation_id,
                                  const boost::asio::any_io_executor& executor);

Result<payloads::PackageJobPayload> query_job(PackageJobTable& table,
                                              const base::Uuid& credential_id,
                                              const base::Uuid& job_id);

// The job task: marks the job running, runs the action through the table's call and stores
// how it ended.
boost::asio::awaitable<void> run_job(std::shared_ptr<PackageJobTable> table, base::Uuid job_id,
                                     payloads::PackageActionPayload request);

}  // namespace quorvane::package_jobs
