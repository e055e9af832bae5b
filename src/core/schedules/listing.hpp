#pragma once

#include "core/payloads/schedules_records.hpp"
#include "core/schedules/schedule_error.hpp"
#include "core/schedules/schedule_system.hpp"

namespace quorvane::schedules {

// Every timer and cron entry of the machine, read afresh: timers first, then cron entries, each
// group ordered by name in byte order (ties keep their order), at most 2,048 tasks. `truncated`
// says the list lacks tasks, whether cut here or by the timer or cron cap, or left out (a task
// the task rule refuses, an id given twice, a crontab that is a link, a per-user crontab named
// after no account).
Result<payloads::SchedulesListingPayload> list_tasks(ScheduleSystem& system);

}  // namespace quorvane::schedules
