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
    mount_plan::Seen seen;
    seen.device = status.st_dev;
    seen.inode = status.st_ino;
    seen.mode = status.st_mode;
    return Protection{std::make_shared<const mount_plan::Guard>(mount_plan::identity_guard(seen))};
}

Result<Protection> Protection::current(mount_plan::PlanKeeper& keeper) {
    auto guard = keeper.current();
    if (!guard) return FileErrorKind::InternalState;
    return Protection{std::make_shared<const mount_plan::Guard>(std::move(*guard))};
}

Result<base::Fd> open_directory_at(int parent, const char* name, bool follow,
                                   const Protection& protection) {
    // O_PATH opens without side effects whatever stands there (a FIFO, a device), so the type
    // is judged on the descriptor before anything reads from it.
    const int nofollow = follow ? 0 : O_NOFOLLOW;
    base::Fd fd;
    if (protection.guard) {
        auto opened = open_without_magic_links(parent, name, nofollow, protection.walk);
        if (!opened) return opened.error();
        fd = std::move(*opened);
    } else {
        fd = base::Fd(::openat(parent, name, O_PATH | O_CLOEXEC | nofollow));
        if (!fd) return os_failure(errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return os_failure(errno);
    if (!S_ISDIR(status.st_mode)) return FileErrorKind::NotDirectory;
    return fd;
}

Result<base::Fd> open_directory(const char* path, const Protection& protection) {
    return open_directory_at(AT_FDCWD, path, true, protection);
}

namespace {

Result<mount_plan::Seen> seen_of(int fd) {
    int error = 0;
    auto seen = mount_plan::look_at(fd, "", error);
    if (!seen) return os_failure(error);
    return std::move(*seen);
}

}  // namespace

Result<void> check_directory_alone(int fd, const Protection& protection) {
    if (!protection.guard) return {};
    auto seen = seen_of(fd);
    if (!seen) return seen.error();
    if (protection.guard->refuses_directory(fd, *seen)) return FileErrorKind::Protected;
    return {};
}

Result<void> check_directory(int fd, const Protection& protection) {
    if (!protection.guard) return {};
    const auto& guard = *protection.guard;
    auto seen = seen_of(fd);
    if (!seen) return seen.error();
    base::Fd current;
    int at = fd;
    for (;;) {
        if (guard.refuses_directory(at, *seen)) return FileErrorKind::Protected;
        base::Fd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) return os_failure(errno);
        auto above = seen_of(up.get());
        if (!above) return above.error();
        // The root (of the file system or of the process) is its own parent.
        if (mount_plan::identity_of(*above) == mount_plan::identity_of(*seen)) return {};
        current = std::move(up);
        at = current.get();
        seen = std::move(above);
    }
}

Result<void> check_entry(int parent, const char* name, const Protection& protection) {
    if (!protection.guard) return {};
    int error = 0;
    const auto seen = mount_plan::look_at(parent, name, error);
    if (!seen) return {};
    const auto& guard = *protection.guard;
    if (guard.refuses_entry(*seen)) return FileErrorKind::Protected;
    if (!seen->directory()) return {};
    base::Fd entry(::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) return {};
    if (guard.refuses_directory(entry.get(), *seen)) return FileErrorKind::Protected;
    return {};
}

Result<void> check_opened(int fd, const Protection& protection) {
    if (!protection.guard) return {};
    auto seen = seen_of(fd);
    if (!seen) return seen.error();
    if (protection.guard->refuses_entry(*seen)) return FileErrorKind::Protected;
    return {};
}

Result<Located> locate_entry(std::string_view path, const Protection& protection,
                             bool parent_kind) {
    auto split = split_path(path);
    if (!split) return FileErrorKind::InvalidPath;
    auto parent = open_directory(split->parent.c_str(), protection);
    if (!parent) {
        if (!parent_kind && parent.error().kind() == FileErrorKind::NotDirectory) {
            return os_failure(ENOTDIR);
        }
        return parent.error();
    }
    if (auto r = check_directory(parent->get(), protection); !r) return r.error();
    if (protection.guard) {
        if (auto r = check_entry_link(parent->get(), split->name.c_str(), protection.walk); !r) {
            return r.error();
        }
    }
    if (auto r = check_entry(parent->get(), split->name.c_str(), protection); !r) return r.error();
    return Located{std::move(*parent), std::move(split->name)};
}

}  // namespace quorvane::files
