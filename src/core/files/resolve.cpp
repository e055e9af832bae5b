#include "core/files/resolve.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace quorvane::files {
namespace {

// The kernel's numbers and its argument, for headers older than the kernels that have them.
#ifndef SYS_openat2
constexpr long kOpenat2 = 437;
#else
constexpr long kOpenat2 = SYS_openat2;
#endif
#ifndef RESOLVE_NO_MAGICLINKS
struct open_how {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t RESOLVE_NO_MAGICLINKS = 0x02;
#endif

// The inode of procfs's own root directory (PROC_ROOT_INO).
constexpr ino_t kProcRootInode = 1;
// Links followed in one walk before it fails with ELOOP, as the kernel's MAXSYMLINKS.
constexpr int kMaxLinks = 40;

int openat2_no_magic_links(int at, const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<unsigned>(O_PATH | O_CLOEXEC | flags);
    how.resolve = RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(kOpenat2, at, path, &how, sizeof how));
}

// Whether openat2 resolves here: a kernel before 5.6 has none (ENOSYS), and a filter of system
// calls may refuse it (EPERM) even where the kernel has it.
bool kernel_walks() {
    static const bool available = [] {
        const base::Fd root(openat2_no_magic_links(AT_FDCWD, "/", O_DIRECTORY));
        return static_cast<bool>(root);
    }();
    return available;
}

// Whether a link in the directory `fd` may be a magic one: every magic link lies in a process's
// directory of procfs (or one below it); procfs's own root holds only ordinary links (self,
// thread-self, mounts, net). Known by the file system's type, not by its name.
Result<bool> holds_magic_links(int fd) {
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0) return os_failure(errno);
    if (system.f_type != PROC_SUPER_MAGIC) return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return os_failure(errno);
    return status.st_ino != kProcRootInode;
}

Result<std::string> link_text(int link) {
    std::array<char, PATH_MAX> buffer;
    const ssize_t length = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (length < 0) return os_failure(errno);
    if (static_cast<std::size_t>(length) == buffer.size()) return os_failure(ENAMETOOLONG);
    // An empty link leads nowhere.
    if (length == 0) return os_failure(ENOENT);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

Result<base::Fd> open_root() {
    base::Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return os_failure(errno);
    return root;
}

// The walk by components. Each step opens one name with O_NOFOLLOW, so the kernel follows no
// link at all; "." and ".." are left to it, so that mounts and the process's root are crossed
// and kept as a whole path would cross and keep them.
Result<base::Fd> walk_components(int at, std::string_view path, int flags) {
    if (path.empty()) return os_failure(ENOENT);
    std::string rest(path);
    std::size_t position = 0;
    base::Fd directory;
    if (rest.front() == '/') {
        auto root = open_root();
        if (!root) return root.error();
        directory = std::move(*root);
    } else {
        directory = base::Fd(::openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!directory) return os_failure(errno);
    }
    int links = 0;
    for (;;) {
        position = rest.find_first_not_of('/', position);
        // Nothing after the last slash: the directory reached (the root, or "a/").
        if (position == std::string::npos) return directory;
        const std::size_t end = std::min(rest.find('/', position), rest.size());
        const std::string name = rest.substr(position, end - position);
        const bool last = rest.find_first_not_of('/', end) == std::string::npos;
        const bool slash = end < rest.size();
        position = end;
        if (name == "." || name == "..") {
            if (name == "..") {
                base::Fd up(::openat(directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!up) return os_failure(errno);
                directory = std::move(up);
            }
            if (last) return directory;
            continue;
        }
        // A directory is opened as one first: that sets off an automount standing there, as the
        // kernel's walk of a whole path does for every directory it passes.
        base::Fd entry;
        if (!last || slash || (flags & O_DIRECTORY) != 0) {
            entry = base::Fd(::openat(directory.get(), name.c_str(),
                                      O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
            if (!entry && errno != ENOTDIR) return os_failure(errno);
        }
        if (!entry) {
            entry =
                base::Fd(::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!entry) return os_failure(errno);
        }
        struct stat status {};
        if (::fstat(entry.get(), &status) != 0) return os_failure(errno);
        const bool follow = !last || slash || (flags & O_NOFOLLOW) == 0;
        if (S_ISLNK(status.st_mode) && follow) {
            auto magic = holds_magic_links(directory.get());
            if (!magic) return magic.error();
            if (*magic) return FileErrorKind::Protected;
            if (links++ >= kMaxLinks) return os_failure(ELOOP);
            auto text = link_text(entry.get());
            if (!text) return text.error();
            rest = *text + rest.substr(end);
            position = 0;
            if (rest.front() == '/') {
                auto root = open_root();
                if (!root) return root.error();
                directory = std::move(*root);
            }
            continue;
        }
        if (last) {
            if (((flags & O_DIRECTORY) != 0 || slash) && !S_ISDIR(status.st_mode)) {
                return os_failure(ENOTDIR);
            }
            return entry;
        }
        if (!S_ISDIR(status.st_mode)) return os_failure(ENOTDIR);
        directory = std::move(entry);
    }
}

}  // namespace

Result<base::Fd> open_without_magic_links(int at, const char* path, int flags, LinkWalk walk) {
    if (walk == LinkWalk::Components || !kernel_walks()) return walk_components(at, path, flags);
    base::Fd fd(openat2_no_magic_links(at, path, flags));
    if (fd) return fd;
    if (errno != ELOOP) return os_failure(errno);
    // A magic link on the way, or a loop of ordinary links: the walk by components, which
    // follows no link of procfs's processes, tells them apart.
    auto again = walk_components(at, path, flags);
    if (!again && again.error().kind() == FileErrorKind::Protected) return again.error();
    return os_failure(ELOOP);
}

Result<void> check_entry_link(int parent, const char* name, LinkWalk walk) {
    const std::string_view text(name);
    if (text.ends_with('/')) {
        auto followed = open_without_magic_links(parent, name, 0, walk);
        if (!followed && followed.error().kind() == FileErrorKind::Protected) {
            return followed.error();
        }
        return {};
    }
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) {
        return {};
    }
    auto magic = holds_magic_links(parent);
    if (magic && *magic) return FileErrorKind::Protected;
    return {};
}

}  // namespace quorvane::files
