#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quorvane::accounts {

inline constexpr std::string_view kLoginDefsPath = "/etc/login.defs";
// The lowest user id of an interactive login account when login.defs does not say.
inline constexpr std::uint32_t kDefaultUidMin = 1000;
// login.defs is a few kilobytes; anything past this is not the file it should be.
inline constexpr std::size_t kMaxLoginDefsBytes = 256 * 1024;

// The value of the first line whose first word is "UID_MIN" and whose second word is a number;
// kDefaultUidMin when no line is. Lines end at a line feed, a carriage return before it dropped.
std::uint32_t parse_uid_min(std::string_view text);

// The lowest login user id from the file at `path`: never fails. A file that is missing, a
// symbolic link, not a regular file, larger than kMaxLoginDefsBytes, unreadable or not UTF-8
// gives kDefaultUidMin. Read anew on every call.
std::uint32_t read_uid_min(const std::filesystem::path& path = kLoginDefsPath);

}  // namespace quorvane::accounts
