/*
 * Carries one request and one reply over a pair of pipe descriptors, each as a single line of
 * JSON. The writer serializes the request first and then pushes the whole text and its newline
 * out. The reader gathers bytes under one overall deadline and a size cap until a newline or the
 * end of the stream, and hands the raw line to the parser. Failures come back as error values
 * whose kind tells a broken descriptor from a misbehaving peer.
 */
#include "core/desktop_session/host_lines.hpp"

#include "core/base/json/codec.hpp"
#include "core/base/unicode.hpp"
#include "core/command/spawn_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quorvane::desktop_session {
namespace {

using command::write_without_sigpipe;

constexpr std::size_t kReadBuffer = 8'192;

// A write may take only part of the text, so the view shrinks by what was accepted and the loop
// goes on until nothing is left.
Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write_without_sigpipe(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(DesktopErrorKind::Io);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

DesktopError protocol_error(const char* what) {
    return DesktopError{DesktopErrorKind::HostProtocol, Cause::text(what)};
}

}  // namespace

Result<void> write_host_request(int fd, const payloads::DesktopSessionRequest& request) {
    std::string line;
    // Serializing happens before any byte is sent, so an exception here becomes a Json error and
    // the peer sees no half request.
    try {
        line = json::write(request);
    } catch (const std::exception& e) {
        return DesktopError{DesktopErrorKind::Json, Cause::text(e.what())};
    }
    if (auto written = write_all(fd, line); !written) return written;
    return write_all(fd, "\n");
}

Result<std::string> read_host_line(int fd, std::chrono::milliseconds deadline) {
    // One fixed end point on the steady clock: a peer that trickles single bytes cannot extend the
    // wait, and clock changes do not affect it.
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::string line;
    std::array<char, kReadBuffer> buffer{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // The cast truncates, so 0.9 ms left counts as 0 and ends the wait.
        if (left.count() <= 0) return protocol_error("no reply line within the deadline");
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return os_error(DesktopErrorKind::Io);
        }
        // A timed-out poll is not reported here; the check at the top of the loop turns it into
        // the deadline error.
        if (ready == 0) continue;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return os_error(DesktopErrorKind::Io);
        }
        if (n == 0) break;
        const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
        const auto newline = got.find('\n');
        // Keeps the newline and drops what follows it in the same read: for "{}\nabc" the newline
        // is at 2, so 3 bytes are appended.
        line.append(got.substr(0, newline == std::string_view::npos ? got.size() : newline + 1));
        // Checked after each append, so the line overshoots the cap by at most one buffer before
        // it is refused.
        if (line.size() > kMaxHostLineBytes) return protocol_error("reply line is too long");
        if (newline != std::string_view::npos) break;
    }
    if (!base::is_valid_utf8(line)) {
        return DesktopError{DesktopErrorKind::Io, Cause::text("reply line is not UTF-8")};
    }
    return line;
}

Result<payloads::DesktopSessionResponse> parse_host_reply(std::string_view line) {
    auto reply = json::read<payloads::DesktopSessionResponse>(line);
    if (!reply) return DesktopError{DesktopErrorKind::Json, Cause::text(reply.error().message())};
    return std::move(*reply);
}

}  // namespace quorvane::desktop_session
