#include "core/files/operations.hpp"

#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"
#include "core/files/entry_time.hpp"
#include "core/files/name_order.hpp"
#include "core/files/path_rule.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <vector>

namespace quorvane::files {
namespace {

payloads::FileEntryKind kind_of(mode_t mode) noexcept {
    if (S_ISREG(mode)) return payloads::FileEntryKind::File;
    if (S_ISDIR(mode)) return payloads::FileEntryKind::Directory;
    if (S_ISLNK(mode)) return payloads::FileEntryKind::Symlink;
    return payloads::FileEntryKind::Other;
}

std::string join(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

// The names of a directory in the order the system returns them, "." and ".." left out.
Result<std::vector<std::string>> read_names(int directory) {
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        return os_failure(error);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            const int error = errno;
            ::closedir(stream);
            if (error != 0) return os_failure(error);
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
}

// One directory on the way down a removal: its name in its parent, its identity, and its names
// (those before `next` already removed).
struct Level {
    std::string name;
    DirectoryIdentity identity;
    std::vector<std::string> names;
    std::size_t next = 0;
};

// Removes everything below `top`, contents before their directory, links as links; the first
// failure stops it. A directory met on the way that is the protected one (a bind mount inside
// the tree) stops it too. However deep the tree, only the directory at hand stays open: the way
// back up re-opens the parent as ".." of the child and makes sure it is the directory that was
// left, so a tree moved meanwhile is not followed elsewhere.
Result<void> remove_contents(int top, const Protection& protection) {
    struct stat top_status {};
    if (::fstat(top, &top_status) != 0) return os_failure(errno);
    auto top_names = read_names(top);
    if (!top_names) return top_names.error();
    std::vector<Level> levels;
    levels.push_back({{}, identity_of(top_status), std::move(*top_names)});
    base::Fd current;  // the directory of the deepest level below the top
    for (;;) {
        const int here = levels.size() == 1 ? top : current.get();
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            if (levels.size() == 1) return {};
            base::Fd up;
            if (levels.size() > 2) {
                up = base::Fd(::openat(here, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!up) return os_failure(errno);
                struct stat status {};
                if (::fstat(up.get(), &status) != 0) return os_failure(errno);
                if (identity_of(status) != levels[levels.size() - 2].identity) {
                    return os_failure(ENOENT);
                }
            }
            const std::string name = std::move(level.name);
            levels.pop_back();
            current = std::move(up);
            const int parent = levels.size() == 1 ? top : current.get();
            if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return os_failure(errno);
            continue;
        }
        std::string name = std::move(level.names[level.next++]);
        struct stat status {};
        if (::fstatat(here, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return os_failure(errno);
        }
        if (!S_ISDIR(status.st_mode)) {
            if (::unlinkat(here, name.c_str(), 0) != 0) return os_failure(errno);
            continue;
        }
        base::Fd below(::openat(here, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below) return os_failure(errno);
        struct stat opened {};
        if (::fstat(below.get(), &opened) != 0) return os_failure(errno);
        if (auto r = check_directory_alone(below.get(), protection); !r) return r.error();
        auto names = read_names(below.get());
        if (!names) return names.error();
        levels.push_back({std::move(name), identity_of(opened), std::move(*names)});
        current = std::move(below);  // the parent's descriptor is closed here
    }
}

// Whether the directory just opened as `name` of `parent` was reached through a link: such a
// directory may lie anywhere and needs the whole check, a plain child only its own identity.
Result<void> check_step(int parent, const std::string& name, int opened,
                        const Protection& protection) {
    if (!protection.guard) return {};
    struct stat entry {};
    if (::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(entry.st_mode)) {
        return check_directory(opened, protection);
    }
    return check_directory_alone(opened, protection);
}

Result<void> create_with_parents(std::string_view path, const Protection& protection) {
    auto current = open_directory("/", protection);
    if (!current) return current.error();
    if (auto r = check_directory(current->get(), protection); !r) return r;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string part(path.substr(at, end - at));
        at = end + 1;
        if (part.empty()) continue;
        const bool last = path.find_first_not_of('/', at) == std::string_view::npos;
        if (::mkdirat(current->get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            return os_failure(errno);
        }
        auto next = open_directory_at(current->get(), part.c_str(), true, protection);
        if (!next) {
            // Something other than a directory stands there.
            if (next.error().kind() == FileErrorKind::NotDirectory) {
                return os_failure(last ? EEXIST : ENOTDIR);
            }
            return next.error();
        }
        if (auto r = check_step(current->get(), part, next->get(), protection); !r) return r;
        current = std::move(next);
    }
    return {};
}

}  // namespace

Result<payloads::FilesListingPayload> list_directory(std::string_view path,
                                                     const Protection& protection) {
    if (auto r = check_path(path); !r) return r.error();
    const std::string text(path);
    auto directory = open_directory(text.c_str(), protection);
    if (!directory) return directory.error();
    if (auto r = check_directory(directory->get(), protection); !r) return r.error();

    const int fd = ::openat(directory->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        return os_failure(error);
    }
    payloads::FilesListingPayload listing;
    listing.path = text;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            const int error = errno;
            if (error != 0) {
                ::closedir(stream);
                return os_failure(error);
            }
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!base::is_valid_utf8(name)) {
            listing.truncated = true;
            continue;
        }
        // Checked only when a further listable entry exists, so exactly 512 is not truncated.
        if (listing.entries.size() == kMaxListingEntries) {
            listing.truncated = true;
            break;
        }
        struct stat status {};
        if (::fstatat(::dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            ::closedir(stream);
            return os_failure(error);
        }
        listing.entries.push_back({
            .name = std::string(name),
            .path = join(text, name),
            .kind = kind_of(status.st_mode),
            .size = static_cast<std::uint64_t>(status.st_size),
            .modified_at = modified_at(status.st_mtim),
        });
    }
    ::closedir(stream);
    sort_entries(listing.entries);
    listing.parent_path = listing_parent(text);
    return listing;
}

Result<payloads::FilesChunkPayload> read_chunk(std::string_view path, std::uint64_t offset,
                                               const Protection& protection) {
    if (auto r = check_path(path); !r) return r.error();
    // The root is a directory, never a file.
    if (is_protected_path(path)) return FileErrorKind::NotRegularFile;
    auto located = locate_entry(path, protection);
    if (!located) return located.error();
    const int parent = located->parent.get();
    const char* name = located->name.c_str();

    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    if (!S_ISREG(status.st_mode)) return FileErrorKind::NotRegularFile;
    // No side effects of opening a FIFO or device that was swapped in meanwhile: non-blocking,
    // no links, and the type judged again on the descriptor.
    base::Fd file(::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ELOOP) return FileErrorKind::NotRegularFile;
        return os_failure(errno);
    }
    if (::fstat(file.get(), &status) != 0) return os_failure(errno);
    if (!S_ISREG(status.st_mode)) return FileErrorKind::NotRegularFile;
    if (auto r = check_opened(file.get(), protection); !r) return r.error();
    const auto total_size = static_cast<std::uint64_t>(status.st_size);
    if (offset > total_size) return FileErrorKind::InvalidOffset;

    // Only what the read fills is used: no need to clear it first.
    std::array<std::uint8_t, kMaxChunkBytes> buffer;
    // One read, not retried: a short read is answered as it is.
    const ssize_t got =
        ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0) return os_failure(errno);
    const auto count = static_cast<std::uint64_t>(got);
    const std::uint64_t next = offset > std::numeric_limits<std::uint64_t>::max() - count
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : offset + count;
    payloads::FilesChunkPayload chunk;
    chunk.path = std::string(path);
    chunk.offset = offset;
    chunk.next_offset = next;
    chunk.total_size = total_size;
    chunk.data = base::encode_base64(std::span(buffer.data(), static_cast<std::size_t>(got)));
    chunk.eof = next >= total_size;
    chunk.modified_at = modified_at(status.st_mtim);
    return chunk;
}

Result<std::string> create_directory(std::string_view path, bool create_parents,
                                     const Protection& protection) {
    if (auto r = check_path(path); !r) return r.error();
    if (create_parents) {
        if (auto r = create_with_parents(path, protection); !r) return r.error();
        return std::string(path);
    }
    // The root always exists.
    if (is_protected_path(path)) return os_failure(EEXIST);
    auto located = locate_entry(path, protection);
    if (!located) return located.error();
    if (::mkdirat(located->parent.get(), located->name.c_str(), 0777) != 0) {
        return os_failure(errno);
    }
    return std::string(path);
}

Result<std::string> move_entry(std::string_view source, std::string_view destination,
                               const Protection& protection) {
    if (auto r = check_path(source); !r) return r.error();
    if (auto r = check_path(destination); !r) return r.error();
    if (is_protected_path(source) || is_protected_path(destination)) {
        return FileErrorKind::Protected;
    }
    auto from = locate_entry(source, protection);
    if (!from) return from.error();
    auto to = locate_entry(destination, protection);
    if (!to) return to.error();
    struct stat status {};
    if (::fstatat(from->parent.get(), from->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_failure(errno);
    }
    // Anything at all at the destination, a dangling link included, is never replaced.
    if (::fstatat(to->parent.get(), to->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return FileErrorKind::AlreadyExists;
    }
    if (::renameat2(from->parent.get(), from->name.c_str(), to->parent.get(), to->name.c_str(),
                    RENAME_NOREPLACE) != 0) {
        int error = errno;
        // A file system without the flag: the test above has already looked.
        if (error == EINVAL && ::renameat(from->parent.get(), from->name.c_str(), to->parent.get(),
                                          to->name.c_str()) == 0) {
            return std::string(destination);
        }
        if (error == EINVAL) error = errno;
        if (error == EEXIST) return FileErrorKind::AlreadyExists;
        return os_failure(error);
    }
    return std::string(destination);
}

Result<std::string> delete_entry(std::string_view path, bool recursive,
                                 const Protection& protection) {
    if (auto r = check_path(path); !r) return r.error();
    if (is_protected_path(path)) return FileErrorKind::Protected;
    auto located = locate_entry(path, protection);
    if (!located) return located.error();
    const int parent = located->parent.get();
    const char* name = located->name.c_str();
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    if (!S_ISDIR(status.st_mode)) {
        // A file, a device, a FIFO, a socket, or a link to anything: the entry itself goes.
        if (::unlinkat(parent, name, 0) != 0) return os_failure(errno);
        return std::string(path);
    }
    if (recursive) {
        auto directory = open_directory_at(parent, name, false, protection);
        if (!directory) return directory.error();
        // Reached by a name with a trailing slash, the directory may be a link's target.
        if (auto r = check_directory(directory->get(), protection); !r) return r.error();
        if (auto r = remove_contents(directory->get(), protection); !r) return r.error();
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return os_failure(errno);
    return std::string(path);
}

}  // namespace quorvane::files
