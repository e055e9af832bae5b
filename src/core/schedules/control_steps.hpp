#pragma once

// The steps that the timer side (control.cpp) and the cron side (cron_control.cpp) of the
// schedule changes share.

#include "core/payloads/schedules_records.hpp"
#include "core/schedules/schedule_error.hpp"
#include "core/schedules/schedule_system.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::schedules {

// A member the action uses: `Invalid` when it is absent.
template <class T>
Result<const T*> require(const std::optional<T>& member) {
    if (!member) return ScheduleErrorKind::Invalid;
    return &*member;
}

// The digits of a new schedule: from a fresh random UUID.
std::string new_hex();

// Appends a managed entry to the managed cron file.
Result<> create_cron(ScheduleSystem& system, const payloads::ScheduleControlPayload& request);

// Rewrites the entry `id` from the request; a per-user crontab's entry keeps its user.
Result<> update_cron(ScheduleSystem& system, const payloads::ScheduleControlPayload& request,
                     std::string_view id);

// Runs the entry's command as its user through runuser, waiting for it to end.
Result<> run_cron(ScheduleSystem& system, std::string_view id);

}  // namespace quorvane::schedules
