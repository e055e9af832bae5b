#include "core/files/protection.hpp"

#include "core/files/path_rule.hpp"

#include <fcntl.h>

#include <cerrno>

namespace quorvane::files {

DirectoryIdentity identity_of(const struct stat& status) noexcept {
    return {status.st_dev, status.st_ino};
}

Result<Protection> Protection::of(const std::filesystem::path& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) return os_failure(errno);
    if (!S_ISDIR(status.st_mode)) return FileErrorKind::NotDirectory;
    return Protection{identity_of(status)};
}

Result<base::Fd> open_directory_at(int parent, const char* name, bool follow) {
    // O_PATH opens without side effects whatever stands there (a FIFO, a device), so the type
    // is judged on the descriptor before anything reads from it.
    const int flags = O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    base::Fd fd(::openat(parent, name, flags));
    if (!fd) return os_failure(errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return os_failure(errno);
    if (!S_ISDIR(status.st_mode)) return FileErrorKind::NotDirectory;
    return fd;
}

Result<base::Fd> open_directory(const char* path) {
    return open_directory_at(AT_FDCWD, path, true);
}

Result<void> check_directory(int fd, const Protection& protection) {
    if (!protection.state_directory) return {};
    const auto guarded = *protection.state_directory;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return os_failure(errno);
    base::Fd current;
    int at = fd;
    for (;;) {
        const auto here = identity_of(status);
        if (here == guarded) return FileErrorKind::Protected;
        base::Fd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) return os_failure(errno);
        struct stat above {};
        if (::fstat(up.get(), &above) != 0) return os_failure(errno);
        // The root (of the file system or of the process) is its own parent.
        if (identity_of(above) == here) return {};
        current = std::move(up);
        at = current.get();
        status = above;
    }
}

Result<void> check_entry(int parent, const char* name, const Protection& protection) {
    if (!protection.state_directory) return {};
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISDIR(status.st_mode) && identity_of(status) == *protection.state_directory) {
        return FileErrorKind::Protected;
    }
    return {};
}

Result<Located> locate_entry(std::string_view path, const Protection& protection,
                             bool parent_kind) {
    auto split = split_path(path);
    if (!split) return FileErrorKind::InvalidPath;
    auto parent = open_directory(split->parent.c_str());
    if (!parent) {
        if (!parent_kind && parent.error().kind() == FileErrorKind::NotDirectory) {
            return os_failure(ENOTDIR);
        }
        return parent.error();
    }
    if (auto r = check_directory(parent->get(), protection); !r) return r.error();
    if (auto r = check_entry(parent->get(), split->name.c_str(), protection); !r) return r.error();
    return Located{std::move(*parent), std::move(split->name)};
}

}  // namespace quorvane::files
