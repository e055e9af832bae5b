/*
 * Merges the systemd timers and the cron entries into one listing: the tasks are joined, rid of
 * invalid ones and repeated ids, sorted, cut to the cap and checked as a whole. A failure of
 * either scan fails the listing.
 */
#include "core/schedules/listing.hpp"

#include "core/schedules/cron_scan.hpp"
#include "core/schedules/timers.hpp"
#include "core/validation/schedules_rules.hpp"

#include <algorithm>
#include <tuple>

namespace quorvane::schedules {

Result<payloads::SchedulesListingPayload> list_tasks(ScheduleSystem& system) {
    auto timers = list_systemd_timers(system);
    if (!timers) return timers.error();
    auto cron = scan_cron_entries(system);
    if (!cron) return cron.error();

    payloads::SchedulesListingPayload listing;
    listing.tasks = std::move(timers->timers);
    listing.tasks.reserve(listing.tasks.size() + cron->entries.size());
    // Cron entries go after the timers before repeated ids are looked for, so a timer keeps an id
    // that a cron entry shares.
    for (auto& entry : cron->entries) listing.tasks.push_back(std::move(entry.task));
    // Each list was checked by the task rule; an id given twice leaves out the later task.
    const auto left_out = validation::leave_out_invalid_tasks(listing.tasks);
    // std::string compares by unsigned bytes (char_traits<char>::compare is memcmp).
    std::ranges::stable_sort(listing.tasks, {}, [](const payloads::ScheduledTaskPayload& task) {
        return std::tie(task.kind, task.name);
    });
    listing.truncated = left_out.any() || timers->truncated || cron->truncated;
    // Cut only after the sort, so the tasks dropped are the last in listing order.
    if (listing.tasks.size() > validation::kMaxScheduledTasks) {
        listing.tasks.resize(validation::kMaxScheduledTasks);
        listing.truncated = true;
    }
    if (auto checked = validation::validate_schedules_listing(listing.tasks); !checked) {
        return ScheduleError{ScheduleErrorKind::Validation, Cause::text(checked.error().message())};
    }
    return listing;
}

}  // namespace quorvane::schedules
