#pragma once

#include "core/payloads/schedules_records.hpp"
#include "core/schedules/schedule_error.hpp"
#include "core/schedules/schedule_system.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::schedules {

inline constexpr std::string_view kManagedTimerPrefix = "quorvane-schedule-";
// The most timer names passed to one `systemctl show`.
inline constexpr std::size_t kMaxTimerNames = 512;
inline constexpr std::string_view kShowProperties =
    "--property=Id,Description,LoadState,ActiveState,SubState,UnitFileState,"
    "NextElapseUSecRealtime,LastTriggerUSec,Triggers,FragmentPath,TimersCalendar,"
    "TimersMonotonic";

// A timer unit name the listing takes: at most 256 bytes of letters, digits and "-.:@\_",
// ending in ".timer", not beginning with "." and not a template ("@.timer").
bool is_listed_timer_name(std::string_view name) noexcept;

// A timer id that a change may name: a unit name of at most 256 bytes ending in ".timer",
// without "/" and not beginning with "-", so that it can neither name a file nor read as an
// option of systemctl.
bool is_timer_unit_id(std::string_view id) noexcept;

// The 32 hex digits of "quorvane-schedule-<32 hex digits>.timer"; `Forbidden` for any other id.
Result<std::string> check_managed_timer_id(std::string_view id);

struct TimerNames {
    std::vector<std::string> names;  // sorted, each once
    bool truncated = false;          // more names stood beyond the kMaxTimerNames kept
};

// The names of `systemctl list-unit-files --type=timer` output: the first word of each line
// when it is a listed timer name, up to kMaxTimerNames of them.
TimerNames parse_timer_names(std::string_view output);

using PropertyBlock = std::map<std::string, std::string, std::less<>>;

// The blocks of `systemctl show` output: "name=value" lines, blocks separated by empty lines;
// a later value of a name replaces an earlier one. A non-empty line without "=" is
// `InvalidData`.
Result<std::vector<PropertyBlock>> parse_property_blocks(std::string_view output);

struct TimerListing {
    std::vector<payloads::ScheduledTaskPayload> timers;  // in the system manager's order
    bool truncated = false;
};

// Every timer unit file the system manager lists, the agent's own shown with their definitions;
// a timer that breaks the task rule is left out and sets `truncated`.
Result<TimerListing> list_systemd_timers(ScheduleSystem& system);

// The arguments of `systemctl show` for the one timer `id`.
std::vector<std::string> show_one_args(std::string_view id);

// The timer `id` as the listing would show it, asked of the system manager alone, so that a
// timer past the listing's cap is found too. Nothing when the manager knows no such unit or the
// listing would not take its name.
Result<std::optional<payloads::ScheduledTaskPayload>> find_systemd_timer(ScheduleSystem& system,
                                                                         std::string_view id);

}  // namespace quorvane::schedules
