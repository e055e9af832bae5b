#pragma once

#include "core/schedules/cron_entry.hpp"
#include "core/schedules/schedule_system.hpp"

#include <vector>

namespace quorvane::schedules {

struct CronScan {
    std::vector<CronEntry> entries;  // at most kMaxCronEntries
    // True when the scan stopped at its cap with entries left over or files not looked at, or
    // left out entries that break the task rule or are not UTF-8, crontabs over
    // kMaxCrontabBytes or per-user crontabs named after no account.
    bool truncated = false;
};

// The entries of /etc/crontab, /etc/cron.d, /var/spool/cron and /var/spool/cron/crontabs, in
// that order, the files of a directory in byte order of their names; a per-user crontab counts
// only when it is named after an account. A crontab that cannot be opened or read (a link, not a
// regular file, a read error) fails the scan; one over kMaxCrontabBytes is left out.
Result<CronScan> scan_cron_entries(ScheduleSystem& system);

// The first entry whose id is exactly `id`, or `NotFound`: an entry of a crontab the scan left
// out (one over kMaxCrontabBytes included) is named by no id.
Result<CronEntry> find_cron_entry(ScheduleSystem& system, std::string_view id);

}  // namespace quorvane::schedules
