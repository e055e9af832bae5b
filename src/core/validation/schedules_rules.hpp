#pragma once

#include "core/payloads/schedules_records.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace quorvane::validation {

inline constexpr std::size_t kMaxScheduledTasks = 2'048;

// One listed task; its `user` by the listed-account rule.
Result<> validate_scheduled_task(const payloads::ScheduledTaskPayload& task);

// The tasks of a schedules listing: at most 2,048, each valid, no id twice. A repeated id is
// reported as an invalid listing, not as a duplicate value.
Result<> validate_schedules_listing(std::span<const payloads::ScheduledTaskPayload> tasks);

// Leaves out the tasks that break the task rule or repeat an id kept before them.
LeftOut leave_out_invalid_tasks(std::vector<payloads::ScheduledTaskPayload>& tasks);

// The texts of a change, then the members that its action needs.
Result<> validate_schedule_control(const payloads::ScheduleControlPayload& control);

}  // namespace quorvane::validation
