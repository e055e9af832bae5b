#pragma once

// The snapshots of a btrfs subvolume, as an unprivileged account finds them: a snapshot holds a
// copy of every file its source held when it was taken, at the same inode numbers, on a device
// of its own, so no mount and no identity of the state directory leads there.

#include "core/mount_plan/mount_table.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::mount_plan {

using Uuid = std::array<std::uint8_t, 16>;

struct Subvolume {
    Uuid uuid{};
    Uuid parent_uuid{};  // of its source, when it is a snapshot; else all zero
    friend bool operator==(const Subvolume&, const Subvolume&) = default;
};

// The subvolume that holds what `fd` names (a descriptor opened with O_PATH will do): nothing
// when it is not on btrfs, or when btrfs does not say (a kernel before 4.18).
std::optional<Subvolume> subvolume_of(int fd);

// Whether `subvolume` is a snapshot of `source`, or of a snapshot of it, and so on: its
// `parent_uuid` chain leads there through the subvolumes `known`.
bool is_snapshot_of(const Subvolume& subvolume, const Uuid& source,
                    const std::vector<Subvolume>& known);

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
