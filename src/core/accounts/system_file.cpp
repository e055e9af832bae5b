/*
 * Reads account files whole under a size bound and cuts text into lines. The size is bounded
 * twice: fstat refuses a file that is already too large, and the read loop catches one that grows
 * afterwards.
 */
#include "core/accounts/system_file.hpp"

#include "core/base/fd.hpp"
#include "core/base/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::accounts {

AccountError io_error(int error_number) {
    return AccountError{AccountErrorKind::Io, Cause::os_errno(error_number)};
}

Result<std::string> read_bytes_at_most(int fd, std::size_t limit) {
    std::string text;
    // One byte more than the limit tells a file that grew after fstat from one that did not.
    text.resize(limit + 1);
    std::size_t filled = 0;
    // A read may return fewer bytes than asked, so the loop goes on until end of file or a full
    // buffer. A file of exactly `limit` bytes leaves one byte free, and the next read returns 0.
    while (filled < text.size()) {
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) return AccountErrorKind::Invalid;
    text.resize(filled);
    return text;
}

Result<std::string> read_text_at_most(int fd, std::size_t limit) {
    auto text = read_bytes_at_most(fd, limit);
    // A failed read skips the UTF-8 test and keeps its own error.
    if (text && !base::is_valid_utf8(*text)) {
        return AccountError{AccountErrorKind::Io, Cause::text("file is not UTF-8 text")};
    }
    return text;
}

Result<std::string> read_system_file(const std::filesystem::path& path) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return io_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_error(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxSystemFileBytes) {
        return AccountErrorKind::Invalid;
    }
    return read_bytes_at_most(fd.get(), kMaxSystemFileBytes);
}

// The lines are views into `text`, so its buffer must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        auto line = text.substr(start, end - start);
        // Only a carriage return before a line feed goes: "a\r\nb\r" gives "a" and "b\r".
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace quorvane::accounts
