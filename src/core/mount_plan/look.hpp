#pragma once

// The plan's view of this process's tree: what a path or a descriptor names (with the mount it
// lies on), the mount table read whole, and the plan of the state directory's ways drawn from
// both.

#include "core/mount_plan/btrfs.hpp"
#include "core/mount_plan/plan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::mount_plan {

// What a path names, the last link not followed and no automount set off.
struct Seen {
    std::optional<std::uint64_t> mount_id;  // none only where neither statx nor a handle tells
    dev_t device = 0;
    std::uint64_t inode = 0;
    mode_t mode = 0;
    std::uint64_t links = 0;
    bool directory() const noexcept { return S_ISDIR(mode); }
};

// `name` in the directory `at` (AT_FDCWD, or a descriptor; an empty name: the descriptor
// itself, which may be one opened with O_PATH); nothing with `error` set when it cannot be read.
std::optional<Seen> look_at(int at, const char* name, int& error);
inline std::optional<Seen> look(const std::string& path, int& error) {
    return look_at(AT_FDCWD, path.c_str(), error);
}

// The whole table read from `fd` (from its start), or why it cannot be read. (The text and the
// reason are both strings, so the reason comes back apart.)
std::optional<std::string> read_table(int fd, std::string& text);

// A layer's place now: its path resolved, a directory, and the mount it lies on.
std::optional<Place> place_of_layer(const std::string& layer);

// What tells the state directory, or a copy of it, from any other directory: its identity, or
// the bytes of its device-id file (which the daemon makes at its first start, and which every
// copy of the directory holds alike).
struct StateMark {
    Seen state;
    std::string device_id;  // empty while the directory has none

    // Whether the directory open as `fd` (`seen`, on any mount) is the state directory or holds
    // a regular device-id of the same bytes.
    bool shown_by(int fd, const Seen& seen) const;
};

// The plan of the state directory in this process's tree: the directory as it was seen, the
// ways to it that `table` shows, and the btrfs subvolumes that show it.
struct TreePlan {
    StateMark mark;
    std::string state_path;  // every link resolved
    std::vector<CoverCandidate> candidates;
    MountTable table;
    // Where the directory lies on btrfs: its place in its subvolume, and the subvolumes this
    // account reaches that show it there (each at its path), or why they could not be
    // enumerated.
    std::optional<SubvolumePlace> subvolume_place;
    std::vector<std::string> snapshots;
    std::optional<std::string> snapshots_unknown;
};

// What stands now at a way the plan names, when it still leads to the state directory: through
// the mount the plan named (or one this kernel cannot tell apart from it), or, with another
// mount there, the directory itself. Nothing when the way cannot be reached or leads elsewhere.
// The shells' covers and the file routes' refusals ask this one question.
std::optional<Seen> way_now(const CoverCandidate& way, const Seen& state);

// What a way into an overlay shows now, through the mount it names.
Sight sight_of(const CoverCandidate& way, const StateMark& mark);

// The state directory resolved and looked at first, so that the table, read after (by
// `read_text`), lists its mount. Fails with the reason when the directory cannot be resolved,
// the table cannot be read or decoded, or the directory cannot be placed in it.
TextResult<TreePlan> plan_tree(
    const std::filesystem::path& state_directory,
    const std::function<std::optional<std::string>(std::string&)>& read_text);

}  // namespace quorvane::mount_plan
