#pragma once

// The other ways to the state directory that a daemon shell must not take. The sandbox covers
// the directory's path, but the same files can stand at other paths: a bind mount of it, of one
// of its files or of a directory above it, a second mount of its file system, an overlay built
// on a directory above it, or a procfs that lists the daemon's processes (whose /proc/<pid>/root
// leads into the daemon's own tree). The mount table names them all.

#include "core/terminal/mount_table.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::terminal {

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
    // Not empty: a whole mount that cannot be judged (an overlay whose layers cannot be named);
    // where it is reached, no shell starts, for this reason.
    std::string refusal = {};
    friend bool operator==(const CoverCandidate&, const CoverCandidate&) = default;
};

// The place of an overlay's layer: nothing when its path leads nowhere in this tree (a
// container's root names layers in its host's tree, which the container does not see).
using LayerLookup = std::function<TextResult<std::optional<Place>>(const std::string& layer)>;

// Pure: every way to the state directory, which stands at `state`, that `table` shows:
// - every mount of its file system whose root is the directory or above it, at the path where
//   the directory stands below that mount;
// - every mount of its file system whose root lies inside the directory, whole;
// - every mount of an overlay one of whose layers is the directory or above it, whole (and, the
//   directory then standing inside that overlay too, every overlay built on that one);
// - when the directory itself lies on an overlay, the directory's copy in each of its layers
//   that can be named, by the first two rules (its files are written to the upper layer);
// - every procfs, whole;
// - every mount of another overlay whose layers cannot be named (not listed, relative, reached
//   but not placed), whole and with the reason as its refusal.
// What lies at or below /proc is left out: the sandbox mounts its own procfs there. Fails when
// the state directory's mount is not in the table or its path does not lie below that mount.
TextResult<std::vector<CoverCandidate>> plan_covers(const MountTable& table, const Place& state,
                                                    const LayerLookup& layer_place);

// What the sandbox mounts over a way to the state directory: an empty tmpfs over a directory,
// /dev/null over anything else.
struct Cover {
    std::string path;
    bool directory = true;
    friend bool operator==(const Cover&, const Cover&) = default;
};

// The covers of `state_directory` that this process could pass through, from the mount table at
// `mount_table` (this process's /proc/self/mountinfo; tests give another file): each candidate
// of plan_covers whose path this process reaches and finds the way named there (the mount it
// names, or the state directory itself), in the order of their paths, without those that a cover
// of a directory above them hides. Fails with the reason, so that no shell starts, when the
// table cannot be read or decoded, an overlay whose layers cannot be named is reached, or a way
// leads to the root of the tree, which no cover can hide ("the state directory is also
// reachable at /").
TextResult<std::vector<Cover>> state_directory_covers(const std::filesystem::path& state_directory,
                                                      const std::filesystem::path& mount_table);

}  // namespace quorvane::terminal
