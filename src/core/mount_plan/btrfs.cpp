#include "core/mount_plan/btrfs.hpp"

#include "core/base/error.hpp"
#include "core/base/fd.hpp"
#include "core/mount_plan/look.hpp"
#include "core/mount_plan/plan.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <linux/btrfs.h>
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
    std::memcpy(subvolume.parent_uuid.data(), info.parent_uuid, subvolume.parent_uuid.size());
    return subvolume;
}

bool is_snapshot_of(const Subvolume& subvolume, const Uuid& source,
                    const std::vector<Subvolume>& known) {
    constexpr Uuid kNone{};
    Uuid parent = subvolume.parent_uuid;
    // A chain longer than the subvolumes known runs in a circle.
    for (std::size_t step = 0; step <= known.size() && parent != kNone; ++step) {
        if (parent == source) return true;
        const auto next = std::ranges::find(known, parent, &Subvolume::uuid);
        if (next == known.end()) return false;
        parent = next->parent_uuid;
    }
    return false;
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
