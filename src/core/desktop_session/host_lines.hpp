#pragma once

// The two lines between the helper and a desktop session host: one request line written to the
// host's standard input, one reply line read from its standard output.

#include "core/desktop_session/desktop_error.hpp"
#include "core/payloads/desktop_records.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::desktop_session {

// A reply line is at most this long, its "\n" counted.
inline constexpr std::size_t kMaxHostLineBytes = 65'536;

// Writes the request as one compact JSON object, then "\n". A host that has closed its input
// makes the write fail (`Io`), never raises SIGPIPE in the helper.
Result<void> write_host_request(int fd, const payloads::DesktopSessionRequest& request);

// Reads one line (up to and including the first "\n", or up to the end of the stream) through
// an 8 KiB buffer, waiting at most `deadline` in all. A line past kMaxHostLineBytes and a
// deadline that passes are `HostProtocol`; a read failure or bytes that are not UTF-8 are `Io`.
Result<std::string> read_host_line(int fd, std::chrono::milliseconds deadline);

// The reply line as a `DesktopSessionResponse`; whitespace around the object is allowed, an
// empty line is refused (`Json`).
Result<payloads::DesktopSessionResponse> parse_host_reply(std::string_view line);

}  // namespace quorvane::desktop_session
