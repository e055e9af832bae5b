#pragma once

// The covers a daemon shell's sandbox mounts over the other ways to the state directory, drawn
// from the plan of the mount table (core/mount_plan/plan.hpp) and, where the directory lies on
// btrfs, from the subvolumes that show it.

#include "core/mount_plan/mount_table.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::terminal {

template <class T>
using TextResult = mount_plan::TextResult<T>;

// What the sandbox mounts over a way to the state directory: an empty tmpfs over a directory,
// /dev/null over anything else.
struct Cover {
    std::string path;
    bool directory = true;
    friend bool operator==(const Cover&, const Cover&) = default;
};

// The covers of `state_directory` that this process could pass through, from the mount table at
// `mount_table` (this process's /proc/self/mountinfo; tests give another file): each way of the
// plan whose path this process reaches and finds the way named there (the mount it names, or
// the state directory itself), and each btrfs subvolume it reaches that shows the directory at
// its place (a snapshot, whatever became of its source), whole, in the order of their paths,
// without those that a cover of a directory above them hides. Fails with the reason, so that no
// shell starts, when the table cannot be read or decoded, the subvolumes cannot be enumerated, or a
// way leads to the root of the tree, which no cover can hide ("the state directory is also
// reachable at /").
TextResult<std::vector<Cover>> state_directory_covers(const std::filesystem::path& state_directory,
                                                      const std::filesystem::path& mount_table);

}  // namespace quorvane::terminal
