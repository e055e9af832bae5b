#pragma once

// The plan as the daemon's own file routes ask it: whether what a descriptor names reaches the
// state directory. It refuses what a shell's cover would hide (a mount the plan covers whole,
// anything at or below a place of the directory or of a copy of it) and what no cover names: a
// regular file that is one of the directory's files under another name, and the directory's
// place in a btrfs snapshot of its subvolume.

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

// The plan's answer as of one request.
struct Guard {
    Identity state;
    // The directory's path, every link resolved; empty when only its identity is guarded.
    std::string state_path;
    std::vector<std::uint64_t> whole_mounts;
    // The state directory and its copies in the layers of its overlay, where they stand now.
    std::vector<Identity> places;
    // The state directory's subvolume, where it lies on btrfs, and the subvolumes this account
    // reached when the plan was made (through which a snapshot's chain of sources is followed).
    std::optional<Subvolume> state_subvolume;
    std::vector<Subvolume> known_subvolumes;

    // The directory `seen`, open as `fd`, is the state directory's place or a copy of it, or
    // lies on a mount covered whole.
    bool refuses_directory(int fd, const Seen& seen) const;
    // The entry `seen` (of any kind) lies on a mount covered whole, or is a regular file of the
    // state directory under another name.
    bool refuses_entry(const Seen& seen) const;
    bool on_whole_mount(const Seen& seen) const;
};

// A guard of the state directory's identity alone, without a plan (the tests of the operations
// that need no mount table).
Guard identity_guard(const Seen& state);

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
    struct Built {
        TreePlan plan;
        std::optional<Subvolume> state_subvolume;
        std::vector<Subvolume> known;
    };
    TextResult<std::shared_ptr<const Built>> built();
    TextResult<std::shared_ptr<const Built>> build();

    std::filesystem::path state_directory_;
    std::filesystem::path mount_table_;
    std::mutex mutex_;
    base::Fd table_;
    std::shared_ptr<const Built> built_;
};

}  // namespace quorvane::mount_plan
