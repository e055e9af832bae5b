#pragma once

#include "core/base/breakable_mutex.hpp"
#include "core/base/clock.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/package_jobs/package_action_error.hpp"
#include "core/payloads/packages.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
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

// The daemon's one table of package confirmations and jobs, shared by every handler and job
// task. One lock guards all of it and is never held across a root-helper call; a holder that
// left by an exception breaks it, and from then on every operation is `StateUnavailable`.
// Times come from the wall clock handed in. At most one job is queued or running at a time.
class PackageJobTable {
public:
    explicit PackageJobTable(std::shared_ptr<const base::Clock> clock);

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

    // Breaks the lock as a holder that failed half-way would (for tests of the unusable state).
    void break_lock_for_test();

private:
    // Ids are random values the agent made; a client can only look them up, never place them.
    using JobMap = std::unordered_map<base::Uuid, payloads::PackageJobPayload>;

    void purge_expired_confirmations(const base::DateTime& now);
    bool has_active_job() const;

    std::shared_ptr<const base::Clock> clock_;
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
                                  std::filesystem::path root_helper_socket_path,
                                  const boost::asio::any_io_executor& executor);

Result<payloads::PackageJobPayload> query_job(PackageJobTable& table,
                                              const base::Uuid& credential_id,
                                              const base::Uuid& job_id);

// The job task: marks the job running, sends `package_action` over a new helper connection,
// waits for the answer without a limit and stores the outcome.
boost::asio::awaitable<void> run_job(std::shared_ptr<PackageJobTable> table, base::Uuid job_id,
                                     payloads::PackageActionPayload request,
                                     std::filesystem::path root_helper_socket_path);

}  // namespace quorvane::package_jobs
