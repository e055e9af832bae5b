#pragma once

// The restore token a host returned, kept per user as <state directory>/desktop/<uid>.restore.
// The state directory belongs to the agent's account, which could put a link or anything else
// at "desktop": the directory and the file are opened relative to descriptors without following
// links and used only when they belong to root, so root never reads or writes through a path
// the account chose.

#include "core/desktop_session/desktop_error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::desktop_session {

inline constexpr std::size_t kMaxRestoreTokenBytes = 65'536;

// Whether a token is stored: the file is a regular file of root, at most kMaxRestoreTokenBytes
// long, in a "desktop" directory of root. Anything else (missing, a link, a directory, a FIFO,
// another owner) is no token.
bool restore_token_stored(const std::filesystem::path& state_directory, std::uint32_t uid);

// The stored token's text, under the same rules, and valid UTF-8; otherwise nothing.
std::optional<std::string> read_restore_token(const std::filesystem::path& state_directory,
                                              std::uint32_t uid);

// Writes `token` as the user's file: the state directory is made when missing, "desktop" is
// made when missing and set to mode 0700, the file is created with mode 0600 or truncated. A
// "desktop" or file that is not root's, or of another type, is refused with `Io`.
Result<void> store_restore_token(const std::filesystem::path& state_directory, std::uint32_t uid,
                                 const std::string& token);

}  // namespace quorvane::desktop_session
