#pragma once

#include "core/schedules/schedule_error.hpp"
#include "core/schedules/schedule_system.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::schedules {

// The most the line reader takes of one crontab.
inline constexpr std::size_t kMaxCrontabBytes = 2'097'152;

// The lines of a text: split at line feeds, a carriage return right before a line feed dropped
// with it, no empty last line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text);

// The whole file, opened without following a link: a link, a non-regular file or one above
// `limit` bytes is `InvalidData`; any other failure to open, test or read it is `Io`.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// A crontab's bytes, read as read_regular_file reads them, whatever their encoding; nothing
// when the file holds more than kMaxCrontabBytes (the other failures are read_regular_file's).
Result<std::optional<std::string>> read_crontab(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` and the permission bits `mode`: written to a new
// temporary file beside it, flushed, then renamed over it, so a reader sees the old or the new
// content whole. Missing parent directories are made; a link at `path` is `Forbidden` and
// nothing is written; on a failure the temporary file is removed.
Result<> write_file_atomically(ScheduleSystem& system, const std::filesystem::path& path,
                               std::string_view bytes, mode_t mode);

// Unlinks `path` when it is a regular file: a failing test (a missing file included) is `Io`,
// anything else than a regular file `Forbidden`.
Result<> remove_regular_file(const std::filesystem::path& path);

}  // namespace quorvane::schedules
