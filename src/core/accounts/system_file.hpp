#pragma once

#include "core/accounts/account_error.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::accounts {

// The largest passwd, group or shadow file a listing reads.
inline constexpr std::size_t kMaxSystemFileBytes = std::size_t{4} << 20;

// The error of the last OS call as `Io`.
AccountError io_error(int error_number);

// Reads an account database: opened without blocking (a FIFO in its place cannot hang the
// reader), checked on the descriptor to be a regular file of at most kMaxSystemFileBytes
// (else `Invalid`), then read whole; an open or read failure is `Io`. Links in the path are
// followed: the files under /etc are root's. The bytes come back as they are: a line that is
// not UTF-8 (a Latin-1 comment from an older system) is a matter for that line's record alone.
Result<std::string> read_system_file(const std::filesystem::path& path);

// Reads the whole regular file open at `fd`, which fstat has shown to be at most `limit` bytes.
// A file that has grown past `limit` meanwhile is `Invalid`; a read failure is `Io`.
Result<std::string> read_bytes_at_most(int fd, std::size_t limit);

// As read_bytes_at_most, and text that is not UTF-8 is `Io`.
Result<std::string> read_text_at_most(int fd, std::size_t limit);

// The lines of a text: each ends at a line feed, a carriage return right before it is dropped,
// and a final line feed does not start an empty line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace quorvane::accounts
