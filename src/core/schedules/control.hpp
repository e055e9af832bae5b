#pragma once

#include "core/base/uuid.hpp"
#include "core/payloads/schedules_records.hpp"
#include "core/schedules/schedule_error.hpp"
#include "core/schedules/schedule_system.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::schedules {

// Carries out one change and answers it with the listing taken afterwards. Nothing is undone
// after a failing step; the next listing shows what was done.
Result<payloads::ScheduleControlledPayload> control_schedule(
    ScheduleSystem& system, const payloads::ScheduleControlPayload& request);

// A cron time expression as cron reads it (validation::normalized_cron_schedule); anything else
// is `Invalid`.
Result<> check_cron_expression(std::string_view expression);

// The 32 lower-case hex digits of the UUID.
std::string uuid_simple_hex(const base::Uuid& uuid);

// Writes the script, the definition and both units of the timer with these digits, reloads the
// system manager, and enables and starts the timer when `may_enable` and the request's
// `enabled` both hold. The schedule must pass the manager's own calendar check and the user
// must name an account (`Invalid`, nothing written).
Result<> create_systemd_timer(ScheduleSystem& system, std::string_view hex,
                              const payloads::ScheduleControlPayload& request, bool may_enable);

// A timer id goes to the system manager (enable or disable, started or stopped); any other id
// names a cron entry whose line gains or loses the disabled marker.
Result<> set_task_enabled(ScheduleSystem& system, std::string_view id, bool enabled);

// The edit of one cron line.
namespace cron_change {
struct SetEnabled {
    bool enabled = false;
};
struct Update {
    std::string line;
    std::optional<std::string> name;
    bool enabled = false;
};
struct Delete {};
}  // namespace cron_change
using CronChange = std::variant<cron_change::SetEnabled, cron_change::Update, cron_change::Delete>;

// Finds the entry, edits its line (and the name marker of a managed entry) and writes the file
// back whole with its permission bits, every other byte as it was (whatever its encoding). A
// crontab grown over the bound is `InvalidData` and nothing is written. The file is read once after
// the scan, and the entry must stand in that read as listed, else `NotFound` and nothing is
// written. Holds the lock of cron edits throughout.
Result<> rewrite_cron_entry(ScheduleSystem& system, std::string_view id, const CronChange& change);

// Writes the managed cron file with these bytes and mode 0644.
Result<> write_managed_cron_file(ScheduleSystem& system, std::string_view text);

}  // namespace quorvane::schedules
