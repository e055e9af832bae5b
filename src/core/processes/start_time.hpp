#pragma once

// The start time of a process in clock ticks since boot, as the kernel's stat file of the
// process gives it. Together with the pid it names one process: a later process that reuses the
// number has another start time.

#include "core/base/io_kind.hpp"

#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane::processes {

// Why the start time could not be read: the operating-system error of the read (its kind says
// whether the process is gone or out of reach), or nothing when the file's text was unreadable.
struct StartTimeError {
    std::optional<std::error_code> os;
    base::IoKind kind() const noexcept { return base::io_kind_of(os); }
};

// What the listing takes from a process's stat file.
struct ProcessStat {
    std::uint64_t start_time_ticks = 0;
    // The kernel's command name, byte for byte: the text between the first "(" and the last ")".
    // Any bytes may stand there ("Web Content", a name that is not UTF-8, a ")" of its own).
    std::string command;

    friend bool operator==(const ProcessStat&, const ProcessStat&) = default;
};

// The 20th field after the last ") " of a stat file's text (the command name may hold blanks
// and parentheses of its own), an unsigned decimal number with an optional leading "+".
std::optional<std::uint64_t> start_time_from_stat(std::string_view stat) noexcept;

// The start time as above and the command name; nothing when either cannot be read.
std::optional<ProcessStat> process_stat_from_text(std::string_view stat);

// Reads <proc_root>/<pid>/stat whole. Its bytes are taken as they are: the command name in it
// may be any bytes.
boost::system::result<ProcessStat, StartTimeError> read_process_stat(
    std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// The start time of read_process_stat.
boost::system::result<std::uint64_t, StartTimeError> read_start_time_ticks(
    std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

}  // namespace quorvane::processes
