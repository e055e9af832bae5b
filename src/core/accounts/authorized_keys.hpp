#pragma once

#include "core/accounts/account_error.hpp"
#include "core/command/runner.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::accounts {

// The largest authorized_keys file that is read.
inline constexpr std::size_t kMaxAuthorizedKeysFileBytes = std::size_t{2} << 20;

// The key lines of an authorized_keys text: every line trimmed of white space, blank lines and
// lines beginning with "#" dropped, file order kept. The number of keys is not bounded here.
std::vector<std::string> parse_authorized_keys(std::string_view text);

// The key lines of the file at `path`. The file itself must not be a link (`Invalid`, as is a
// file that is not regular or is over kMaxAuthorizedKeysFileBytes); it is opened without
// blocking, so a FIFO is refused instead of waited on. A missing or unreadable file is `Io`.
Result<std::vector<std::string>> read_authorized_keys_file(const std::filesystem::path& path);

// A user's keys, HOME/.ssh/authorized_keys, read through descriptors from the home directory
// down, so a user who swaps a part of the path for a link cannot point root at another file.
// The home directory is opened as the account record names it, links followed, and must belong
// to the user itself (`Forbidden`, nothing read; root's only for uid 0); `.ssh` and the key file
// must not be links (`Invalid`) and must belong to the user or root (`Invalid`). No home directory,
// no `.ssh` directory (or something else in its place, or a dangling link), no key file or a
// dangling link give an empty list.
Result<std::vector<std::string>> read_user_authorized_keys(const std::string& home,
                                                           std::uint32_t uid);

// The listing's key count: the number of the user's keys, at most 65535; 0 when they cannot be
// read for any reason.
std::uint16_t count_user_authorized_keys(const std::string& home, std::uint32_t uid);

// Replaces the user's key file with `keys`, one per line, through descriptors from the home
// directory down. The home directory must be the user's own, as for reading (`Forbidden`,
// nothing written); a missing `.ssh` is made (mode 0700, given to the user); an existing one is
// used as it stands but must be a directory that belongs to the user or root and is not a link;
// an existing key file must not be a link. The new file is written under a fresh temporary name
// (mode 0600, given to the user, flushed to disk) and renamed over the old one in one step; a
// failure removes it again. A `.ssh` made here and the renamed key file get their SELinux labels
// through `runner` (command::restore_selinux_context).
Result<> replace_user_authorized_keys(const std::string& home, std::uint32_t uid, std::uint32_t gid,
                                      const std::vector<std::string>& keys,
                                      command::Runner& runner);

}  // namespace quorvane::accounts
