#pragma once

#include "core/schedules/cron_entry.hpp"
#include "core/schedules/schedule_system.hpp"

#include <vector>

namespace quorvane::schedules {

struct CronScan {
    std::vector<CronEntry> entries;  // at most kMaxCronEntries
    // True when the scan stopped at its cap with entries left over or files not looked at, or
    // left out entries that break the task rule or are not UTF-8, crontabs that are links, not
    // regular files or over kMaxCrontabBytes, or per-user crontabs named after no account.
    bool truncated = false;
};

// The entries of /etc/crontab, /etc/cron.d, /var/spool/cron and /var/spool/cron/crontabs, in
// that order, the files of a directory in byte order of their names; a per-user crontab counts
// only when it is named after an account. A crontab that is a link (never followed), not a
// regular file or over kMaxCrontabBytes is left out; one that cannot be opened or read for any
// other reason fails the scan.
Result<CronScan> scan_cron_entries(ScheduleSystem& system);

// The first entry whose id is exactly `id`, or `NotFound`: an entry of a crontab the scan left
// out (one over kMaxCrontabBytes included) is named by no id.
Result<CronEntry> find_cron_entry(ScheduleSystem& system, std::string_view id);

}  // namespace quorvane::schedules
