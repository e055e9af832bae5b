#pragma once

// The ways to the state directory that the mount table shows, decided once for both guards of
// the daemon's own account: the covers of its shells and the refusals of its file routes. The
// directory's path is guarded anyway; the same files can stand at other paths: a bind mount of
// it, of one of its files or of a directory above it, a second mount of its file system, an
// overlay that shows it (a layer is a directory of one file system, so an overlay shows the
// directory only at a tail of one of its places), the layers of the overlay it lies on, or a
// procfs that lists the daemon's processes (whose /proc/<pid>/root leads into the daemon's own
// tree).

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
    // Through the mount `mount_id`: the state directory (or a copy of it in an overlay's layer,
    // or what an overlay shows of it) stands at `path`, or, with `whole_mount`, the whole mount
    // is to be covered, `path` being its mount point.
    std::uint64_t mount_id = 0;
    bool whole_mount = false;
    friend bool operator==(const CoverCandidate&, const CoverCandidate&) = default;
};

// The place of a layer of the state directory's own overlay as this process finds it now:
// nothing when its path leads nowhere (gone, behind a directory this account may not enter, not a
// directory, or another tree's path, as a container's root names its layers in its host's tree).
using LayerLookup = std::function<std::optional<Place>(const std::string& layer)>;

// What stands at a way where an overlay may show the state directory: no way there (the path
// cannot be reached, or another mount stands there), something else, or the state directory (or
// a copy of it).
enum class Sight { Unreached, Elsewhere, State };
using LookAt = std::function<Sight(const CoverCandidate& way)>;

// Pure but for `look`: every way to the state directory, which stands at `state`, that `table`
// shows:
// - every mount of its file system whose root is the directory or above it, at the path where
//   the directory stands below that mount;
// - every mount of its file system whose root lies inside the directory, whole;
// - when the directory itself lies on an overlay, the directory's copy in each of its layers
//   that can be placed, by the first two rules (its files are written to the upper layer); that
//   overlay itself is covered only at the directory's place;
// - in every other overlay, each place that `look` finds showing the directory: the places whose
//   path is a tail of a place of the directory (for /var/lib/q of its file system: /var/lib/q,
//   /lib/q, /q and the overlay's top), through each mount of that overlay that shows the place;
//   `copies` (its copies in snapshots) count as its places here. A mount of such an overlay whose
//   root lies inside a place that shows the directory, or inside one that no mount of it lets
//   `look` see, is covered whole. No layer's name is followed: a name leads where it leads now,
//   not where it led when the overlay was made;
// - every procfs, whole.
// What lies at or below /proc is left out: the sandbox mounts its own procfs there. Fails when
// the state directory's mount is not in the table or its path does not lie below that mount.
TextResult<std::vector<CoverCandidate>> plan_covers(const MountTable& table, const Place& state,
                                                    const std::vector<Place>& copies,
                                                    const LayerLookup& layer_place,
                                                    const LookAt& look);

// Whether `path` is `directory` or lies below it (both absolute, without trailing slashes).
bool within(std::string_view path, std::string_view directory);
// What follows `directory` in `path`, which lies within it, without the slash between ("" for
// the directory itself); and `rest` (relative) below `base`.
std::string_view below(std::string_view path, std::string_view directory);
std::string join(std::string_view base, std::string_view rest);

}  // namespace quorvane::mount_plan
