#pragma once

// The ways to the state directory that the mount table shows, decided once for both guards of
// the daemon's own account: the covers of its shells and the refusals of its file routes. The
// directory's path is guarded anyway; the same files can stand at other paths: a bind mount of
// it, of one of its files or of a directory above it, a second mount of its file system, an
// overlay built on a directory above it (or on layers that cannot be confirmed), the layers of
// the overlay it lies on, or a procfs that lists the daemon's processes (whose /proc/<pid>/root
// leads into the daemon's own tree).

#include "core/mount_plan/mount_table.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::mount_plan {

// Where a path stands in this process's tree: the mount that holds it, by id, and the path with
// every link resolved.
struct Place {
    std::uint64_t mount_id = 0;
    std::string path;
};

// A way to the state directory as the mount table shows it.
struct CoverCandidate {
    std::string path;
    // Through the mount `mount_id`: the state directory (or a copy of it in an overlay's layer)
    // stands at `path`, or, with `whole_mount`, the whole mount is to be covered, `path` being
    // its mount point.
    std::uint64_t mount_id = 0;
    bool whole_mount = false;
    friend bool operator==(const CoverCandidate&, const CoverCandidate&) = default;
};

// The place of an overlay's layer as this process finds it now: nothing when its path leads
// nowhere (gone, behind a directory this account may not enter, not a directory, or another
// tree's path, as a container's root names its layers in its host's tree).
using LayerLookup = std::function<std::optional<Place>(const std::string& layer)>;

// Pure: every way to the state directory, which stands at `state`, that `table` shows:
// - every mount of its file system whose root is the directory or above it, at the path where
//   the directory stands below that mount;
// - every mount of its file system whose root lies inside the directory, whole;
// - every mount of an overlay one of whose layers is the directory or above it, whole (and, the
//   directory then standing inside that overlay too, every overlay built on that one);
// - every mount of another overlay whose layers are not all confirmed, whole: each layer must
//   be named by an absolute path that leads, now, to a directory on a mount listed before the
//   overlay (so one that was there when the overlay was made: a mount made over the layer's
//   path since lies after it). A layer that leads onto the overlay itself was the directory the
//   overlay was mounted over, on the mount below it;
// - when the directory itself lies on an overlay, the directory's copy in each of its layers
//   that can be placed, by the first two rules (its files are written to the upper layer); that
//   overlay itself is covered only at the directory's place;
// - every procfs, whole.
// What lies at or below /proc is left out: the sandbox mounts its own procfs there. Fails when
// the state directory's mount is not in the table or its path does not lie below that mount.
TextResult<std::vector<CoverCandidate>> plan_covers(const MountTable& table, const Place& state,
                                                    const LayerLookup& layer_place);

// Whether `path` is `directory` or lies below it (both absolute, without trailing slashes).
bool within(std::string_view path, std::string_view directory);

}  // namespace quorvane::mount_plan
