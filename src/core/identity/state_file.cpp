#include "core/identity/state_file.hpp"

#include "core/base/fd.hpp"
#include "core/base/unicode.hpp"
#include "core/base/uuid.hpp"
#include "core/identity/state_directory.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

namespace quorvane::identity {
namespace {

std::error_code last_error() noexcept {
    return {errno, std::system_category()};
}

// Writes every byte, retrying interrupted and short writes; then syncs the file.
bool write_all_and_sync(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return ::fsync(fd) == 0;
}

int create_exclusive(const std::filesystem::path& path, mode_t mode) noexcept {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    const std::filesystem::path last = target.filename();
    const std::string& text = last.native();
    const bool usable = !text.empty() && text != "." && text != ".." && base::is_valid_utf8(text);
    const std::string name = usable ? text : std::string("state");
    return target.parent_path() / ("." + name + "." + base::Uuid::new_v4().to_string() + ".tmp");
}

namespace {

// Where the file system copies a file's blocks on each write (btrfs), a file marked so while it
// is still empty is written in place instead, within the blocks it holds. Elsewhere the flag is
// not known and nothing changes: ext4, XFS and tmpfs overwrite in place anyway.
void keep_writes_in_place(int fd) noexcept {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_NOCOW_FL) != 0) return;
    flags |= FS_NOCOW_FL;
    static_cast<void>(::ioctl(fd, FS_IOC_SETFLAGS, &flags));
}

Result<void, CredentialStoreError> replace_state_file(const std::filesystem::path& target,
                                                      std::string_view bytes, bool in_place) {
    const std::filesystem::path parent = target.parent_path();
    if (target.empty() || parent.empty() || target == target.root_path()) {
        return CredentialStoreErrorKind::UnsafePath;
    }
    if (auto prepared = prepare_state_directory(parent); !prepared) return prepared.error();

    const std::filesystem::path temporary = temporary_path_for(target);
    base::Fd fd(create_exclusive(temporary, S_IRUSR | S_IWUSR));
    if (!fd) return os_error(CredentialStoreErrorKind::CreateFile);
    // From here every failure removes the temporary file: a full disk must not fill up further
    // with the leftovers of the writes it refused.
    const auto fail = [&temporary](CredentialStoreErrorKind kind, int error) {
        ::unlink(temporary.c_str());
        return os_error(kind, error);
    };
    if (in_place) keep_writes_in_place(fd.get());
    if (!write_all_and_sync(fd.get(), bytes) || !fd.close()) {
        return fail(CredentialStoreErrorKind::Write, errno);
    }
    // The one change to the target: until here it keeps its previous content.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return fail(CredentialStoreErrorKind::Rename, errno);
    }
    return {};
}

Result<void, CredentialStoreError> sync_directory_of(const std::filesystem::path& target) {
    // The rename is a change of the directory: only its own sync makes it last.
    const base::Fd directory(
        ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory || ::fsync(directory.get()) != 0)
        return os_error(CredentialStoreErrorKind::Write);
    return {};
}

}  // namespace

Result<void, CredentialStoreError> write_state_file(const std::filesystem::path& target,
                                                    std::string_view bytes) {
    return replace_state_file(target, bytes, false);
}

Result<void, CredentialStoreError> write_state_file_synced(const std::filesystem::path& target,
                                                           std::string_view bytes) {
    if (auto written = replace_state_file(target, bytes, false); !written) return written.error();
    return sync_directory_of(target);
}

Result<void, CredentialStoreError> write_state_file_for_overwrites(
    const std::filesystem::path& target, std::string_view bytes) {
    if (auto written = replace_state_file(target, bytes, true); !written) return written.error();
    return sync_directory_of(target);
}

Result<bool, CredentialStoreError> overwrite_state_file(const std::filesystem::path& target,
                                                        std::uintmax_t size, std::uintmax_t offset,
                                                        std::string_view bytes) {
    if (offset > size || bytes.size() > size - offset) return CredentialStoreErrorKind::UnsafePath;
    const base::Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) return false;
        if (errno == ELOOP || errno == EISDIR) return CredentialStoreErrorKind::UnsafePath;
        return os_error(CredentialStoreErrorKind::Write);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(CredentialStoreErrorKind::Write);
    if (!S_ISREG(st.st_mode)) return CredentialStoreErrorKind::UnsafePath;
    if (static_cast<std::uintmax_t>(st.st_size) != size) return false;
    auto at = static_cast<off_t>(offset);
    while (!bytes.empty()) {
        const ssize_t put = ::pwrite(fd.get(), bytes.data(), bytes.size(), at);
        if (put < 0) {
            if (errno == EINTR) continue;
            return os_error(CredentialStoreErrorKind::Write);
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
        at += put;
    }
    // The size stays, so the data alone needs syncing, not the times.
    if (::fdatasync(fd.get()) != 0) return os_error(CredentialStoreErrorKind::Write);
    return true;
}

boost::system::result<void, ReadFailure> read_checked_file(const std::filesystem::path& path,
                                                           const ReadRules& rules,
                                                           std::string& bytes) {
    using Reason = ReadFailure::Reason;
    // The rules a status must meet, for the opened descriptor and for the name.
    const auto check = [&rules](const struct stat& st) -> std::optional<Reason> {
        if (S_ISLNK(st.st_mode)) return Reason::SymbolicLink;
        if (!S_ISREG(st.st_mode)) return Reason::NotRegular;
        if (rules.owner_only && st.st_uid != ::geteuid()) return Reason::OtherOwner;
        if (rules.owner_only && (st.st_mode & 077) != 0) return Reason::OthersMayAccess;
        if (static_cast<std::uintmax_t>(st.st_size) > rules.max_bytes) return Reason::TooLarge;
        return std::nullopt;
    };
    bytes.clear();
    // Opened first, so that a good file costs one open, one fstat, one read and one close; only
    // a failed open looks at the name to tell a link or a missing file from a refused open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const std::error_code open_error = last_error();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return ReadFailure{Reason::Inspect, last_error()};
        if (auto refused = check(st)) return ReadFailure{*refused, {}};
        if (open_error == std::errc::too_many_symbolic_link_levels) {
            return ReadFailure{Reason::SymbolicLink, {}};
        }
        return ReadFailure{Reason::Open, open_error};
    }
    const auto fail = [fd, &bytes](Reason reason, std::error_code error = {}) {
        ::close(fd);
        bytes.clear();
        return ReadFailure{reason, error};
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Reason::Read, last_error());
    if (auto refused = check(st)) return fail(*refused);
    // One byte more than the status says: a read that stops one short has met the end, and a
    // file that grew after its status was taken shows as more.
    const auto size = static_cast<std::size_t>(st.st_size);
    bytes.resize(size + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // A file that grew after its status was taken is refused like an oversized one.
            if (filled > rules.max_bytes) return fail(Reason::TooLarge);
            bytes.resize(static_cast<std::size_t>(
                std::min<std::uintmax_t>(bytes.size() * 2, rules.max_bytes + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Reason::Read, last_error());
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        if (filled == size && bytes.size() == size + 1) break;
    }
    ::close(fd);
    bytes.resize(filled);
    if (filled > rules.max_bytes) {
        bytes.clear();
        return ReadFailure{Reason::TooLarge, {}};
    }
    return {};
}

boost::system::result<std::string, ReadFailure> read_checked_file(const std::filesystem::path& path,
                                                                  const ReadRules& rules) {
    std::string bytes;
    if (auto read = read_checked_file(path, rules, bytes); !read) return read.error();
    return bytes;
}

namespace {

CredentialStoreError state_file_error(const ReadFailure& failure) {
    switch (failure.reason) {
    case ReadFailure::Reason::Inspect:
        return os_error(CredentialStoreErrorKind::ReadMetadata, failure.error.value());
    case ReadFailure::Reason::Open:
    case ReadFailure::Reason::Read:
        return os_error(CredentialStoreErrorKind::Read, failure.error.value());
    case ReadFailure::Reason::SymbolicLink:
    case ReadFailure::Reason::NotRegular:
    case ReadFailure::Reason::OtherOwner:
    case ReadFailure::Reason::OthersMayAccess:
    case ReadFailure::Reason::TooLarge: break;
    }
    return CredentialStoreErrorKind::UnsafePath;
}

}  // namespace

Result<void, CredentialStoreError> read_state_file(const std::filesystem::path& path,
                                                   std::uintmax_t max_bytes, std::string& bytes) {
    if (auto read = read_checked_file(path, ReadRules{max_bytes}, bytes); !read) {
        return state_file_error(read.error());
    }
    return {};
}

Result<std::string, CredentialStoreError> read_state_file(const std::filesystem::path& path,
                                                          std::uintmax_t max_bytes) {
    std::string bytes;
    if (auto read = read_state_file(path, max_bytes, bytes); !read) return read.error();
    return bytes;
}

boost::system::result<void, CreateOnceFailure> create_file_once(const std::filesystem::path& target,
                                                                std::string_view bytes,
                                                                mode_t mode) {
    using Step = CreateOnceFailure::Step;
    const std::filesystem::path temporary = temporary_path_for(target);
    const int fd = create_exclusive(temporary, mode);
    if (fd < 0) return CreateOnceFailure{Step::CreateTemporary, last_error()};
    if (!write_all_and_sync(fd, bytes)) {
        const auto error = last_error();
        ::close(fd);
        ::unlink(temporary.c_str());
        return CreateOnceFailure{Step::Write, error};
    }
    ::close(fd);
    // link() never replaces an existing name, so exactly one of several racing creators wins,
    // and the name appears only with its complete content.
    if (::link(temporary.c_str(), target.c_str()) != 0) {
        const auto error = last_error();
        ::unlink(temporary.c_str());
        return CreateOnceFailure{Step::Link, error};
    }
    // The target is complete; a temporary name left behind by a failed unlink is harmless.
    ::unlink(temporary.c_str());
    return {};
}

void throw_exception_from_error(const CreateOnceFailure& failure, const boost::source_location&) {
    throw std::system_error(failure.error, "create_file_once");
}

void throw_exception_from_error(const ReadFailure& failure, const boost::source_location&) {
    throw std::system_error(failure.error, "read_checked_file");
}

}  // namespace quorvane::identity
