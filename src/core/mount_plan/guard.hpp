#pragma once

// The plan as the daemon's own file routes ask it: whether what a descriptor names reaches the
// state directory. It refuses what a shell's cover would hide (a mount the plan covers whole,
// anything at or below a place of the directory or of a copy of it, in an overlay or a layer)
// and what no cover names: a regular file that is one of the directory's files under another
// name, and a copy of the directory in a btrfs snapshot, judged at the open, so that a snapshot
// made after the plan was drawn is judged too.

#include "core/base/fd.hpp"
#include "core/mount_plan/btrfs.hpp"
#include "core/mount_plan/look.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::mount_plan {

// A file known by its device and inode (as stat gives the device).
struct Identity {
    dev_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

inline Identity identity_of(const Seen& seen) noexcept {
    return {seen.device, seen.inode};
}

// How much of what a descriptor names is judged: the object alone, or, for a directory, each
// directory on the way up from it to the root as well.
enum class Reach { Itself, WithAbove };

// The plan's answer as of one request.
class Guard {
public:
    // A guard of the state directory's identity alone, without a plan (the tests of the
    // operations that need no mount table).
    static Guard of_identity(const Seen& state);
    // The guard of `plan`, its ways looked at now.
    static Guard of_plan(const TreePlan& plan);

    // Whether what `fd` names (opened with O_PATH or for reading; a link itself, a file, a
    // directory) is refused: it lies on a mount covered whole, is a regular file of the state
    // directory under another name, or is a directory that is the state directory, a copy of it
    // (in a layer of its overlay, an overlay, a snapshot), or, with `WithAbove`, lies below one.
    // Nothing, with `error` set, when it cannot be looked at.
    std::optional<bool> refuses(int fd, Reach reach, int& error) const;

private:
    bool refuses_itself(int fd, const Seen& seen) const;
    bool on_whole_mount(const Seen& seen) const;

    StateMark mark_;
    // The directory's path, every link resolved; empty when only its identity is guarded.
    std::string state_path_;
    std::vector<std::uint64_t> whole_mounts_;  // sorted
    // The state directory and its copies (in layers and overlays), where they stand now.
    std::vector<Identity> places_;
    // Where it lies on btrfs: its place in its subvolume, which a snapshot's copy keeps.
    std::optional<SubvolumePlace> subvolume_place_;
};

// Keeps the plan of one state directory current for the file routes: the mount table is kept
// open and read again when it signals a change (POLLPRI), so the plan a request gets is never
// older than the table at its start. Shared by every request; each call is brief.
class PlanKeeper {
public:
    explicit PlanKeeper(std::filesystem::path state_directory,
                        std::filesystem::path mount_table = "/proc/self/mountinfo");

    // The guard for a request that starts now, or why none can be given (the table cannot be
    // read or decoded, the state directory cannot be placed): such a request is refused.
    TextResult<Guard> current();

private:
    TextResult<std::shared_ptr<const TreePlan>> built();

    std::filesystem::path state_directory_;
    std::filesystem::path mount_table_;
    std::mutex mutex_;
    base::Fd table_;
    std::shared_ptr<const TreePlan> built_;
};

}  // namespace quorvane::mount_plan
