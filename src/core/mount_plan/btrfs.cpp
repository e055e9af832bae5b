#include "core/mount_plan/btrfs.hpp"

#include "core/base/error.hpp"
#include "core/base/fd.hpp"
#include "core/mount_plan/look.hpp"
#include "core/mount_plan/plan.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvane::mount_plan {
namespace {

// Bounds of one enumeration, far beyond any real machine's: a file system built to make the
// enumeration endless refuses the shell instead.
constexpr std::size_t kMaxSubvolumes = 65536;
constexpr int kMaxDepth = 64;

// Errors that mean this account may not look up or enter a subvolume's path, or that it went
// away meanwhile: such a subvolume needs no cover.
bool out_of_reach(int error) {
    return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR ||
           error == ELOOP;
}

std::string failure(std::string_view what, const std::string& path, int error) {
    return fmt::format("failed to {} below {}: {}", what, path, Cause::os_errno(error).message());
}

struct Walk {
    std::vector<FoundSubvolume> found;
    std::optional<std::string> failed;
};

void enumerate(int fd, const std::string& path, int depth, Walk& walk);

// One subvolume below `fd`: its path looked up, entered, recorded, and enumerated in turn.
void visit(int fd, const std::string& path, std::uint64_t treeid, std::uint64_t dirid, int depth,
           Walk& walk) {
    btrfs_ioctl_ino_lookup_user_args lookup{};
    lookup.dirid = dirid;
    lookup.treeid = treeid;
    if (::ioctl(fd, BTRFS_IOC_INO_LOOKUP_USER, &lookup) < 0) {
        if (!out_of_reach(errno)) walk.failed = failure("look up a subvolume", path, errno);
        return;
    }
    lookup.path[sizeof lookup.path - 1] = '\0';
    lookup.name[sizeof lookup.name - 1] = '\0';
    std::string relative(lookup.path);
    if (!relative.empty() && !relative.ends_with('/')) relative += '/';
    relative += lookup.name;
    base::Fd child(::openat(fd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
        if (!out_of_reach(errno)) walk.failed = failure("open a subvolume", path, errno);
        return;
    }
    // Another mount over its path hides it here; that mount is enumerated on its own.
    int error = 0;
    const auto above = look_at(fd, "", error);
    const auto here = look_at(child.get(), "", error);
    if (!above || !here || above->mount_id != here->mount_id) return;
    const auto subvolume = subvolume_of(child.get());
    if (!subvolume) return;
    const std::string at = path.ends_with('/') ? path + relative : path + "/" + relative;
    walk.found.push_back({at, *subvolume});
    enumerate(child.get(), at, depth + 1, walk);
}

void enumerate(int fd, const std::string& path, int depth, Walk& walk) {
    if (walk.failed) return;
    if (depth > kMaxDepth || walk.found.size() > kMaxSubvolumes) {
        walk.failed = fmt::format("too many subvolumes below {}", path);
        return;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> children;  // tree, directory
    btrfs_ioctl_get_subvol_rootref_args refs{};
    for (;;) {
        const int done = ::ioctl(fd, BTRFS_IOC_GET_SUBVOL_ROOTREF, &refs);
        // EOVERFLOW: the buffer is full and more follow from the raised min_treeid.
        const bool more = done < 0 && errno == EOVERFLOW;
        if (done < 0 && !more) {
            walk.failed = failure("list the subvolumes", path, errno);
            return;
        }
        for (std::size_t i = 0; i < refs.num_items; ++i) {
            children.emplace_back(refs.rootref[i].treeid, refs.rootref[i].dirid);
        }
        if (!more || refs.num_items == 0) break;
    }
    for (const auto& [treeid, dirid] : children) {
        visit(fd, path, treeid, dirid, depth, walk);
        if (walk.failed) return;
    }
}

}  // namespace

std::optional<Subvolume> subvolume_of(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || fs.f_type != BTRFS_SUPER_MAGIC) return std::nullopt;
    // The call may answer a positive number on success (the last step of its search).
    btrfs_ioctl_get_subvol_info_args info{};
    if (::ioctl(fd, BTRFS_IOC_GET_SUBVOL_INFO, &info) < 0) {
        // A descriptor opened with O_PATH takes no ioctl: the directory opened for reading.
        if (errno != EBADF) return std::nullopt;
        base::Fd opened(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!opened || ::ioctl(opened.get(), BTRFS_IOC_GET_SUBVOL_INFO, &info) < 0) {
            return std::nullopt;
        }
    }
    Subvolume subvolume;
    std::memcpy(subvolume.uuid.data(), info.uuid, subvolume.uuid.size());
    return subvolume;
}

std::optional<SubvolumePlace> place_in_subvolume(const MountTable& table, dev_t device,
                                                 std::uint64_t inode, std::uint64_t mount_id,
                                                 const std::string& path) {
    base::Fd opened(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened) return std::nullopt;
    const auto subvolume = subvolume_of(opened.get());
    if (!subvolume) return std::nullopt;
    const auto home = std::ranges::find(table, mount_id, &MountEntry::id);
    if (home == table.end() || !within(path, home->mount_point)) return std::nullopt;
    // The directory's path in its file system, from the top subvolume, as the table writes the
    // roots of its mounts.
    const std::string in_file_system = join(home->root, below(path, home->mount_point));

    SubvolumePlace best{
        *subvolume, std::nullopt, {{inode, path.substr(path.find_last_of('/') + 1)}}};
    // Through each mount of the file system that shows the directory, the directories above it
    // up to the mount's root, until one is the subvolume's root (on the same device).
    for (const auto& entry : table) {
        if (entry.major != home->major || entry.minor != home->minor) continue;
        if (!within(in_file_system, entry.root)) continue;
        const std::string_view inside = below(in_file_system, entry.root);
        SubvolumePlace here{*subvolume, std::nullopt, {}};
        for (std::size_t length = inside.size();;) {
            const auto above = inside.substr(0, length);
            int error = 0;
            const auto seen = look(join(entry.mount_point, above), error);
            if (!seen || !seen->directory() || seen->device != device ||
                (seen->mount_id && *seen->mount_id != entry.id) ||
                (here.trail.empty() && seen->inode != inode)) {
                break;
            }
            const auto slash = above.find_last_of('/');
            const auto name = slash == std::string_view::npos ? above : above.substr(slash + 1);
            here.trail.push_back({seen->inode, std::string(name)});
            if (seen->inode == BTRFS_FIRST_FREE_OBJECTID) {
                here.trail.back().name.clear();
                here.path = std::string(below(inside, above));
                return here;
            }
            if (length == 0) break;
            length = slash == std::string_view::npos ? 0 : slash;
        }
        if (here.trail.size() > best.trail.size()) best = std::move(here);
    }
    return best;
}

bool follows_trail(int fd, dev_t device, const SubvolumePlace& place) {
    if (place.trail.size() < 2) return false;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || fs.f_type != BTRFS_SUPER_MAGIC) return false;
    base::Fd current;
    int at = fd;
    for (std::size_t i = 0;; ++i) {
        int error = 0;
        const auto seen = look_at(at, "", error);
        if (!seen || seen->device != device || seen->inode != place.trail[i].inode) return false;
        if (i + 1 == place.trail.size()) return true;
        base::Fd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) return false;
        // By the same name in the directory above.
        const auto named = look_at(up.get(), place.trail[i].name.c_str(), error);
        if (!named || named->device != device || named->inode != seen->inode) return false;
        current = std::move(up);
        at = current.get();
    }
}

TextResult<std::vector<FoundSubvolume>> reachable_subvolumes(const MountTable& table,
                                                             std::uint32_t major,
                                                             std::uint32_t minor) {
    Walk walk;
    for (const auto& entry : table) {
        if (entry.type != "btrfs" || entry.major != major || entry.minor != minor) continue;
        if (within(entry.mount_point, "/proc")) continue;
        base::Fd top(::open(entry.mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top) {
            if (out_of_reach(errno)) continue;
            return failure("open a mount", entry.mount_point, errno);
        }
        int error = 0;
        const auto seen = look_at(top.get(), "", error);
        // What stands there now is another mount, met on its own.
        if (!seen || seen->mount_id != entry.id) continue;
        if (const auto own = subvolume_of(top.get())) {
            walk.found.push_back({entry.mount_point, *own});
        }
        enumerate(top.get(), entry.mount_point, 0, walk);
        if (walk.failed) return std::move(*walk.failed);
    }
    return std::move(walk.found);
}

}  // namespace quorvane::mount_plan
