#pragma once

#include "core/payloads/schedules_records.hpp"
#include "core/schedules/schedule_error.hpp"
#include "core/schedules/schedule_system.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::schedules {

// The marker texts of the crontab lines the agent writes.
inline constexpr std::string_view kNameMarker = "# QUORVANE-NAME ";
inline constexpr std::string_view kDisabledMarker = "# QUORVANE-DISABLED ";
inline constexpr std::string_view kManagedCronHeader = "# Managed by QUORVANE Linux Agent";

// The most cron entries one listing holds.
inline constexpr std::size_t kMaxCronEntries = 2'048;

// One cron entry and where it stands: the file (its fixed path, as bytes), the 0-based index of
// its line among all lines of the file, and whether the file has a user column.
struct CronEntry {
    payloads::ScheduledTaskPayload task;
    std::string path;
    std::size_t line_index = 0;
    bool user_column = false;
    // The command holds a "%" that cron does not take as part of it: cron ends the command
    // there and feeds the rest to it as standard input. The task then shows the command as the
    // line has it, which is not what cron runs, so it is neither run nor rewritten from there.
    bool splits_input = false;
};

// One crontab as the scan sees it.
struct Crontab {
    std::string path;                      // the fixed path, shown as the entries' source
    bool user_column = false;              // system crontabs name the user on each line
    std::optional<std::string> file_user;  // per-user crontabs: the owner, when the name is UTF-8
};

// Appends the entries of `text` to `entries`. Lines that fit no form are skipped, and so are
// comments and assignments whatever their bytes; an entry line that is not UTF-8, or that a
// name marker which is not UTF-8 names, is left out, and the result says so. The entries are not
// checked by the task rule here (the scan leaves out those that break it).
[[nodiscard]] bool parse_crontab(const Crontab& crontab, std::string_view text,
                                 std::vector<CronEntry>& entries);

// A command as cron runs it from the text of its line: "\%" is "%", and an unescaped "%" ends
// the command (nothing when the text holds one).
std::optional<std::string> cron_command(std::string_view text);

// The text to write on a line so that cron runs `command`: every "%" escaped as "\%". Nothing
// when cron cannot run the command as given (a backslash right before a "%").
std::optional<std::string> cron_line_command(std::string_view command);

// The SHA-256 identity of an entry without a name marker: it digests the path, the line index
// (8 bytes, little-endian) and the line's content without the disabled marker, so enabling and
// disabling keep it.
std::string cron_digest_id(std::string_view path, std::size_t line_index, std::string_view content);

}  // namespace quorvane::schedules
