#include "core/package_jobs/package_job_table.hpp"

#include "core/validation/packages_rules.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <tuple>

namespace quorvane::package_jobs {
namespace {

using payloads::PackageJobStatus;

// The instant alone: a leap-second mark orders nothing.
bool at_or_before(const base::DateTime& a, const base::DateTime& b) {
    return std::tuple(a.unix_seconds(), a.subsecond_nanoseconds()) <=
           std::tuple(b.unix_seconds(), b.subsecond_nanoseconds());
}

base::DateTime plus(const base::DateTime& t, std::chrono::seconds by) {
    return base::DateTime::from_unix(t.unix_seconds() + by.count(), t.subsecond_nanoseconds());
}

bool is_active(PackageJobStatus status) {
    return status == PackageJobStatus::Queued || status == PackageJobStatus::Running;
}

}  // namespace

PackageJobTable::PackageJobTable(std::shared_ptr<const base::Clock> clock, RunAction run_action)
    : clock_(std::move(clock)), run_action_(std::move(run_action)) {}

void PackageJobTable::purge_expired_confirmations(const base::DateTime& now) {
    std::erase_if(confirmations_,
                  [&](const auto& entry) { return at_or_before(entry.second.expires_at, now); });
}

bool PackageJobTable::has_active_job() const {
    for (const auto& [id, job] : jobs_) {
        if (is_active(job.status)) return true;
    }
    return false;
}

Result<payloads::PackageActionPreparedPayload> PackageJobTable::prepare(
    const base::Uuid& credential_id, const payloads::PackageActionPayload& request) {
    if (!validation::validate_package_action(request)) return PackageActionErrorKind::InvalidAction;
    try {
        auto guard = mutex_.lock();
        if (!guard) return PackageActionErrorKind::StateUnavailable;
        purge_expired_confirmations(clock_->utc_now());
        if (has_active_job()) return PackageActionErrorKind::Busy;
        if (confirmations_.size() >= kMaxPendingConfirmations) return PackageActionErrorKind::Busy;
        const auto id = base::Uuid::new_v4();
        const auto expires_at = plus(clock_->utc_now(), kConfirmationLifetime);
        confirmations_.emplace(
            id, PendingConfirmation{request.package, request.action, credential_id, expires_at});
        return payloads::PackageActionPreparedPayload{id, request.action, request.package,
                                                      expires_at};
    } catch (...) {
        // The guard has broken the lock on its way out.
        return PackageActionErrorKind::StateUnavailable;
    }
}

Result<PackageJobTable::Confirmed> PackageJobTable::confirm(const base::Uuid& credential_id,
                                                            const base::Uuid& confirmation_id) {
    try {
        auto guard = mutex_.lock();
        if (!guard) return PackageActionErrorKind::StateUnavailable;
        purge_expired_confirmations(clock_->utc_now());
        // Before the lookup: a refused confirmation stays pending.
        if (has_active_job()) return PackageActionErrorKind::Busy;
        const auto found = confirmations_.find(confirmation_id);
        if (found == confirmations_.end() || found->second.credential_id != credential_id) {
            return PackageActionErrorKind::ConfirmationExpired;
        }
        PendingConfirmation confirmation = std::move(found->second);
        confirmations_.erase(found);
        const auto job_id = base::Uuid::new_v4();
        payloads::PackageJobPayload job;
        job.job_id = job_id;
        job.action = confirmation.action;
        job.package = confirmation.package;
        job.status = PackageJobStatus::Queued;
        job.started_at = clock_->utc_now();
        jobs_.emplace(job_id, std::move(job));
        owners_.emplace(job_id, credential_id);
        return Confirmed{job_id, {confirmation.action, std::move(confirmation.package)}};
    } catch (...) {
        return PackageActionErrorKind::StateUnavailable;
    }
}

Result<payloads::PackageJobPayload> PackageJobTable::query(const base::Uuid& credential_id,
                                                           const base::Uuid& job_id) {
    try {
        auto guard = mutex_.lock();
        if (!guard) return PackageActionErrorKind::StateUnavailable;
        // Another credential's job is answered exactly like a missing one.
        const auto owner = owners_.find(job_id);
        const auto job = jobs_.find(job_id);
        if (owner == owners_.end() || owner->second != credential_id || job == jobs_.end()) {
            return PackageActionErrorKind::JobNotFound;
        }
        return job->second;
    } catch (...) {
        return PackageActionErrorKind::StateUnavailable;
    }
}

void PackageJobTable::mark_running(const base::Uuid& job_id) {
    auto guard = mutex_.lock();
    if (!guard) return;
    if (auto job = jobs_.find(job_id); job != jobs_.end()) {
        job->second.status = PackageJobStatus::Running;
    }
}

void PackageJobTable::finish(const base::Uuid& job_id, PackageJobStatus status,
                             std::optional<std::string> output) try {
    auto guard = mutex_.lock();
    if (!guard) return;
    if (auto job = jobs_.find(job_id); job != jobs_.end()) {
        job->second.status = status;
        job->second.output = std::move(output);
        job->second.finished_at = clock_->utc_now();
    }
    finished_job_ids_.push_back(job_id);
    while (finished_job_ids_.size() > kMaxFinishedJobs) {
        const auto oldest = finished_job_ids_.front();
        finished_job_ids_.pop_front();
        jobs_.erase(oldest);
        owners_.erase(oldest);
    }
} catch (...) {
    // Out of memory half-way: the guard has broken the lock, the table answers unavailable.
}

void PackageJobTable::break_lock_for_test() {
    try {
        auto guard = mutex_.lock();
        throw 0;
    } catch (int) {
    }
}

Result<payloads::PackageActionPreparedPayload> prepare_action(
    PackageJobTable& table, const base::Uuid& credential_id,
    const payloads::PackageActionPayload& request) {
    return table.prepare(credential_id, request);
}

Result<base::Uuid> confirm_action(const std::shared_ptr<PackageJobTable>& table,
                                  const base::Uuid& credential_id,
                                  const base::Uuid& confirmation_id,
                                  const boost::asio::any_io_executor& executor) {
    auto confirmed = table->confirm(credential_id, confirmation_id);
    if (!confirmed) return confirmed.error();
    boost::asio::co_spawn(executor,
                          run_job(table, confirmed->job_id, std::move(confirmed->request)),
                          boost::asio::detached);
    return confirmed->job_id;
}

Result<payloads::PackageJobPayload> query_job(PackageJobTable& table,
                                              const base::Uuid& credential_id,
                                              const base::Uuid& job_id) {
    return table.query(credential_id, job_id);
}

boost::asio::awaitable<void> run_job(std::shared_ptr<PackageJobTable> table, base::Uuid job_id,
                                     payloads::PackageActionPayload request) {
    table->mark_running(job_id);
    // A detached task must not end by an exception: the runtime would rethrow it.
    JobOutcome outcome{PackageJobStatus::Failed, std::nullopt};
    try {
        auto running = table->run_action()(std::move(request));
        outcome = co_await std::move(running);
    } catch (...) {
        outcome = {PackageJobStatus::Failed, std::nullopt};
    }
    table->finish(job_id, outcome.status, std::move(outcome.output));
}

}  // namespace quorvane::package_jobs
