/*
 * Directories are opened as descriptors and the guard is asked about those descriptors, so a
 * verdict concerns the object held rather than a path that may change. `locate_entry` ties the
 * steps together: it splits the path, opens the parent, judges it with everything above it, then
 * judges the entry, and hands on the same parent descriptor. Without a guard the checks pass at
 * once and the opens are plain `openat` calls.
 */
#include "core/files/protection.hpp"

#include "core/files/path_rule.hpp"

#include <fcntl.h>

#include <cerrno>

namespace quorvane::files {

// Inode numbers repeat across file systems, so the device has to go with them.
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
    // Copies of a `Protection` share this one immutable guard.
    return Protection{
        std::make_shared<const mount_plan::Guard>(mount_plan::Guard::of_identity(seen))};
}

Result<Protection> Protection::current(mount_plan::PlanKeeper& keeper) {
    auto guard = keeper.current();
    // A null guard would mean that nothing is protected, so a missing plan has to fail here
    // instead of being passed on.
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
    // Only the final object gives `NotDirectory`; a file in the middle of the path already failed
    // in the open, with the system's error. When `follow` is false a link is opened as itself and
    // ends here too, even if it points to a directory.
    if (!S_ISDIR(status.st_mode)) return FileErrorKind::NotDirectory;
    return fd;
}

Result<base::Fd> open_directory(const char* path, const Protection& protection) {
    return open_directory_at(AT_FDCWD, path, true, protection);
}

namespace {

// The plan's one question about what `fd` names.
Result<void> judge(int fd, mount_plan::Reach reach, const Protection& protection) {
    if (!protection.guard) return {};
    int error = 0;
    const auto refused = protection.guard->refuses(fd, reach, error);
    // No answer counts as a failure, never as a pass; `error` is read only in this case.
    if (!refused) return os_failure(error);
    if (*refused) return FileErrorKind::Protected;
    return {};
}

}  // namespace

Result<void> check_directory_alone(int fd, const Protection& protection) {
    return judge(fd, mount_plan::Reach::Itself, protection);
}

// Asks about the ancestors as well, since a directory deep inside a protected tree has an identity
// of its own that matches nothing.
Result<void> check_directory(int fd, const Protection& protection) {
    return judge(fd, mount_plan::Reach::WithAbove, protection);
}

Result<void> check_entry(int parent, const char* name, const Protection& protection) {
    if (!protection.guard) return {};
    // The entry itself, a link as a link; one that cannot be opened passes: the operation
    // reports it.
    base::Fd entry(::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) return {};
    int error = 0;
    if (protection.guard->refuses(entry.get(), mount_plan::Reach::Itself, error).value_or(false)) {
        return FileErrorKind::Protected;
    }
    return {};
}

Result<void> check_opened(int fd, const Protection& protection) {
    return judge(fd, mount_plan::Reach::Itself, protection);
}

Result<Located> locate_entry(std::string_view path, const Protection& protection,
                             bool parent_kind) {
    auto split = split_path(path);
    if (!split) return FileErrorKind::InvalidPath;
    auto parent = open_directory(split->parent.c_str(), protection);
    if (!parent) {
        // For "/d/f/x" with a regular file "f", the parent opens but has the wrong type: the
        // caller gets `NotDirectory` with `parent_kind`, else the plain ENOTDIR failure.
        if (!parent_kind && parent.error().kind() == FileErrorKind::NotDirectory) {
            return os_failure(ENOTDIR);
        }
        return parent.error();
    }
    // The parent comes first because the entry checks below look only at the entry and rely on
    // everything above it being judged already.
    if (auto r = check_directory(parent->get(), protection); !r) return r.error();
    if (protection.guard) {
        if (auto r = check_entry_link(parent->get(), split->name.c_str(), protection.walk); !r) {
            return r.error();
        }
    }
    if (auto r = check_entry(parent->get(), split->name.c_str(), protection); !r) return r.error();
    // The descriptor that was judged moves to the caller, so work relative to it stays in that
    // directory even if the path is renamed meanwhile.
    return Located{std::move(*parent), std::move(split->name)};
}

}  // namespace quorvane::files
