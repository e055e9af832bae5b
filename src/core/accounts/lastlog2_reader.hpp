#pragma once

#include "core/accounts/lastlog_parser.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::accounts {

// One record of util-linux's lastlog2 database: the login line and remote host as stored (either
// may be empty) and the time in seconds since the epoch.
struct Lastlog2Record {
    std::string_view tty;
    std::string_view remote_host;
    std::int64_t time = 0;
};

// The text the last-login table holds for a record, laid out as lastlog prints it after the
// name: the line, the host and the local time ("Thu Dec 17 01:02:03 +0000 2026"), the line and
// host shown with U+FFFD for control characters and bytes that are not UTF-8 and cut so that the
// text stays short. Nothing for a time of 0 or less (never logged in) or one the calendar cannot
// hold.
std::optional<std::string> lastlog2_text(const Lastlog2Record& record);

// The table of lastlog2's database at `database` (its table Lastlog2: Name, Time, TTY,
// RemoteHost, Service), opened read-only and never waited on: a database that is missing, not a
// regular file, locked, of another shape or unreadable in any other way gives an empty table, as
// a failing lastlog does. Rows without a name are skipped.
LastLoginTable read_lastlog2(const std::filesystem::path& database);

}  // namespace quorvane::accounts
