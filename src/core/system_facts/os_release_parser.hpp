#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorvane::system_facts {

// The key-value pairs of an os-release file. The format is read loosely, as the file is on real
// systems: unknown or malformed lines are skipped, quotes are only stripped at the ends and no
// escapes are processed.
using OsReleaseTable = std::map<std::string, std::string, std::less<>>;

// Values longer than this, in bytes, are skipped with their line.
inline constexpr std::size_t kMaxOsReleaseValueBytes = 256;

// Expects valid UTF-8 (the caller checks it when reading the file).
OsReleaseTable parse_os_release(std::string_view text);

}  // namespace quorvane::system_facts
