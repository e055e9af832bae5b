#pragma once

#include "core/payloads/schedules.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <span>

namespace quorvane::validation {

inline constexpr std::size_t kMaxScheduledTasks = 2'048;

Result<> validate_scheduled_task(const payloads::ScheduledTaskPayload& task);

// The tasks of a schedules listing: at most 2,048, each valid, no id twice. A repeated id is
// reported as an invalid listing, not as a duplicate value.
Result<> validate_schedules_listing(std::span<const payloads::ScheduledTaskPayload> tasks);

// The texts of a change, then the members that its action needs.
Result<> validate_schedule_control(const payloads::ScheduleControlPayload& control);

}  // namespace quorvane::validation
