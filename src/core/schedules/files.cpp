#include "core/schedules/files.hpp"

#include "core/base/fd.hpp"
#include "core/base/uuid.hpp"
#include "core/command/selinux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quorvane::schedules {
namespace {

ScheduleError io_error(int error_number = errno) {
    return os_error(ScheduleErrorKind::Io, error_number);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// Fills `temporary` beside the target with the bytes and the exact mode, flushed to the disk.
Result<> write_temporary(const std::filesystem::path& temporary, std::string_view bytes,
                         mode_t mode) {
    base::Fd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return io_error();
    // The mode is set again, since the process umask may have narrowed the one given to open.
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || ::fchmod(fd.get(), mode) != 0) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        return io_error(error_number);
    }
    if (!fd.close()) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        return io_error(error_number);
    }
    return {};
}

// The whole file, as read_regular_file reads it; nothing when it holds more than `limit` bytes.
Result<std::optional<std::string>> read_at_most(const std::filesystem::path& path,
                                                std::size_t limit) {
    // Opened once and tested on the descriptor: a link is refused by the open itself, and a FIFO
    // put in place of a crontab cannot block the read.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) return ScheduleErrorKind::InvalidData;
        return io_error();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_error();
    if (!S_ISREG(st.st_mode)) return ScheduleErrorKind::InvalidData;
    if (static_cast<std::uint64_t>(st.st_size) > limit) return std::optional<std::string>{};
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            // The file grew past its tested size; more than the limit is not taken.
            if (text.size() > limit) return std::optional<std::string>{};
            text.resize(std::min(limit + 1, text.size() * 2));
        }
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error();
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return std::optional<std::string>{};
    text.resize(got);
    return std::optional(std::move(text));
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    auto read = read_at_most(path, limit);
    if (!read) return read.error();
    if (!*read) return ScheduleErrorKind::InvalidData;
    return std::move(**read);
}

Result<std::optional<std::string>> read_crontab(const std::filesystem::path& path) {
    return read_at_most(path, kMaxCrontabBytes);
}

Result<> write_file_atomically(ScheduleSystem& system, const std::filesystem::path& path,
                               std::string_view bytes, mode_t mode) {
    if (path.empty() || !path.has_filename() || !path.has_parent_path()) {
        return ScheduleErrorKind::Invalid;
    }
    const auto parent = path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return ScheduleError{ScheduleErrorKind::Io, Cause::os(ec)};
    // A link is never written through nor replaced, whether it points anywhere or not.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return ScheduleErrorKind::Forbidden;
    } else if (errno != ENOENT) {
        return io_error();
    }
    const auto temporary =
        parent / (".quorvane-schedule-" + base::Uuid::new_v4().to_string() + ".tmp");
    if (auto written = write_temporary(temporary, bytes, mode); !written) return written;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        return io_error(error_number);
    }
    command::restore_selinux_context(system.runner(), path.string(), system.bounds().status);
    return {};
}

Result<> remove_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return io_error();
    if (!S_ISREG(st.st_mode)) return ScheduleErrorKind::Forbidden;
    if (::unlink(path.c_str()) != 0) return io_error();
    return {};
}

}  // namespace quorvane::schedules
