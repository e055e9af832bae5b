#pragma once

// The start time of a process in clock ticks since boot, as the kernel's stat file of the
// process gives it. Together with the pid it names one process: a later process that reuses the
// number has another start time.

#include "core/base/io_kind.hpp"

#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace quorvane::processes {

// Why the start time could not be read: the operating-system error of the read (its kind says
// whether the process is gone or out of reach), or nothing when the file's text was unreadable.
struct StartTimeError {
    std::optional<std::error_code> os;
    base::IoKind kind() const noexcept { return base::io_kind_of(os); }
};

// The 20th field after the last ") " of a stat file's text (the command name may hold blanks
// and parentheses of its own), an unsigned decimal number with an optional leading "+".
std::optional<std::uint64_t> start_time_from_stat(std::string_view stat) noexcept;

// Reads <proc_root>/<pid>/stat whole. Its bytes are taken as they are: the command name in it
// may be any bytes, and only the numbers after it are read.
boost::system::result<std::uint64_t, StartTimeError> read_start_time_ticks(
    std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

}  // namespace quorvane::processes
