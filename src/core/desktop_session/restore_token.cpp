/*
 * Keeps one token file per uid in a root-owned subdirectory of the state directory. Reading and
 * the stored check share one opening routine, which walks from descriptor to descriptor and checks
 * what was really opened, so a name swapped afterwards changes nothing. Storing walks the same
 * path but creates what is missing, and empties the file only once its owner and type are
 * confirmed. Readers get nothing on a failure, while storing reports an error.
 */
#include "core/desktop_session/restore_token.hpp"

#include "core/base/unicode.hpp"
#include "core/desktop_session/host_child.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvane::desktop_session {
namespace {

constexpr char kDesktopDirectory[] = "desktop";

std::string token_name(std::uint32_t uid) {
    return std::to_string(uid) + ".restore";
}

// Looks at the open descriptor and not at a path, so the answer holds for the very object used
// afterwards.
bool owned_by_root(int fd, mode_t type) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == 0;
}

// "desktop" inside the state directory: a directory of root, never a link.
Fd open_desktop_directory(const std::filesystem::path& state_directory) {
    // The state directory itself may be reached through a link; O_NOFOLLOW applies only from the
    // "desktop" step on.
    Fd state(::open(state_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!state) return {};
    Fd desktop(
        ::openat(state.get(), kDesktopDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!desktop || !owned_by_root(desktop.get(), S_IFDIR)) return {};
    return desktop;
}

// The token file for reading, with its size: O_NONBLOCK so that a FIFO put there cannot hold
// the helper.
Fd open_token(const std::filesystem::path& state_directory, std::uint32_t uid, off_t& size) {
    Fd desktop = open_desktop_directory(state_directory);
    if (!desktop) return {};
    // The name is made from a number, for example "1000.restore", so it cannot contain a slash and
    // stays inside the directory.
    Fd file(::openat(desktop.get(), token_name(uid).c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return {};
    struct stat st {};
    // O_NOFOLLOW stops only links, so type, owner and size are checked on the opened file. `size`
    // is set only on success.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        st.st_size > static_cast<off_t>(kMaxRestoreTokenBytes)) {
        return {};
    }
    size = st.st_size;
    return file;
}

Result<void> write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(DesktopErrorKind::Io);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

DesktopError refused(const char* what) {
    return DesktopError{DesktopErrorKind::Io, Cause::text(what)};
}

}  // namespace

bool restore_token_stored(const std::filesystem::path& state_directory, std::uint32_t uid) {
    off_t size = 0;
    return static_cast<bool>(open_token(state_directory, uid, size));
}

// The loop fills a buffer of 65'537 bytes until it is full or the file ends. A file of exactly
// 65'536 bytes leaves one byte unused and is accepted; a full buffer means the limit was passed.
std::optional<std::string> read_restore_token(const std::filesystem::path& state_directory,
                                              std::uint32_t uid) {
    off_t size = 0;
    Fd file = open_token(state_directory, uid, size);
    if (!file) return std::nullopt;
    // One byte more than the limit is asked for, so a file that grew since fstat is refused.
    std::string text(kMaxRestoreTokenBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxRestoreTokenBytes) return std::nullopt;
    // Cuts off the unused zero bytes, which would otherwise become part of the token.
    text.resize(got);
    if (!base::is_valid_utf8(text)) return std::nullopt;
    return text;
}

Result<void> store_restore_token(const std::filesystem::path& state_directory, std::uint32_t uid,
                                 const std::string& token) {
    std::error_code ec;
    std::filesystem::create_directories(state_directory, ec);
    if (ec) return DesktopError{DesktopErrorKind::Io, Cause::os(ec)};
    Fd state(::open(state_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!state) return os_error(DesktopErrorKind::Io);
    // An existing entry of any type gives EEXIST and is let through here; the open and the owner
    // check below decide whether it can be used.
    if (::mkdirat(state.get(), kDesktopDirectory, 0777) != 0 && errno != EEXIST) {
        return os_error(DesktopErrorKind::Io);
    }
    Fd desktop(
        ::openat(state.get(), kDesktopDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!desktop) return os_error(DesktopErrorKind::Io);
    if (!owned_by_root(desktop.get(), S_IFDIR)) return refused("desktop directory is not root's");
    // Sets the mode through the descriptor because mkdirat's mode is subject to the umask and a
    // directory that already existed keeps its old one.
    if (::fchmod(desktop.get(), 0700) != 0) return os_error(DesktopErrorKind::Io);

    // O_TRUNC is left out on purpose: it would empty the file before its owner is known. With
    // O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting.
    Fd file(::openat(desktop.get(), token_name(uid).c_str(),
                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file) return os_error(DesktopErrorKind::Io);
    if (!owned_by_root(file.get(), S_IFREG)) return refused("restore token file is not root's");
    // Without this a shorter token would leave the tail of the longer old one behind it.
    if (::ftruncate(file.get(), 0) != 0) return os_error(DesktopErrorKind::Io);
    return write_all(file.get(), token);
}

}  // namespace quorvane::desktop_session
