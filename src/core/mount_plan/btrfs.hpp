#pragma once

// The subvolumes of a btrfs file system, as an unprivileged account finds them: a snapshot holds
// a copy of every file its source held when it was taken, at the same path within it and the
// same inode numbers, on a device of its own, so no mount and no identity of the state
// directory leads there. A snapshot is told by what it holds, not by its chain of sources, which
// breaks where a source is deleted or lies out of reach.

#include "core/mount_plan/mount_table.hpp"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::mount_plan {

using Uuid = std::array<std::uint8_t, 16>;

struct Subvolume {
    Uuid uuid{};
    friend bool operator==(const Subvolume&, const Subvolume&) = default;
};

// The subvolume that holds what `fd` names (a descriptor opened with O_PATH will do): nothing
// when it is not on btrfs, or when btrfs does not say (a kernel before 4.18).
std::optional<Subvolume> subvolume_of(int fd);

// Where a directory stands in its subvolume, which a snapshot of the subvolume keeps: its path
// from the subvolume's root, where a mount in reach shows that root, and the directories from it
// upwards, each by its inode number and its name in the next (the directory's first; up to the
// root where the path is known, else up to the highest one a mount shows).
struct SubvolumePlace {
    struct Step {
        std::uint64_t inode = 0;
        std::string name;
        friend bool operator==(const Step&, const Step&) = default;
    };
    Subvolume subvolume;
    std::optional<std::string> path;
    std::vector<Step> trail;
};

// The place in its subvolume of the directory `device`:`inode` on mount `mount_id`, which stands
// at the resolved path `path` of this tree: nothing when it is not on btrfs, or the table does
// not list its mount.
std::optional<SubvolumePlace> place_in_subvolume(const MountTable& table, dev_t device,
                                                 std::uint64_t inode, std::uint64_t mount_id,
                                                 const std::string& path);

// Whether the directory open as `fd`, on `device`, follows the trail of `place` from it
// upwards: the same inode numbers and names, on that one device (a subvolume of its own). A
// trail of the subvolume's root alone tells nothing: every subvolume's root has its number.
bool follows_trail(int fd, dev_t device, const SubvolumePlace& place);

// A subvolume found at a path of this tree.
struct FoundSubvolume {
    std::string path;
    Subvolume subvolume;
};

// Every subvolume this account reaches on the file system `major`:`minor` of `table`: the one of
// each of its mounts, at its mount point, and every one below it, at its path. A subvolume whose
// path this account may not look up or enter is left out; any other failure of the enumeration
// is the reason returned.
TextResult<std::vector<FoundSubvolume>> reachable_subvolumes(const MountTable& table,
                                                             std::uint32_t major,
                                                             std::uint32_t minor);

}  // namespace quorvane::mount_plan
