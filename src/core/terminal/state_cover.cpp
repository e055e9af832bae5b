#include "core/terminal/state_cover.hpp"

#include "core/base/error.hpp"
#include "core/base/fd.hpp"
#include "core/mount_plan/btrfs.hpp"
#include "core/mount_plan/look.hpp"
#include "core/mount_plan/plan.hpp"

#include <fmt/format.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace quorvane::terminal {
namespace {

namespace mp = mount_plan;

// The snapshots of the state directory's subvolume that this process reaches, each at its
// path; none where the directory is not on btrfs.
TextResult<std::vector<std::string>> snapshots_of(const mp::TreePlan& plan) {
    base::Fd state(::open(plan.state_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!state) {
        return fmt::format("failed to look at the state directory: {}",
                           Cause::os_errno(errno).message());
    }
    const auto source = mp::subvolume_of(state.get());
    if (!source) return std::vector<std::string>{};
    const auto home =
        std::ranges::find(plan.table, plan.state.mount_id.value_or(0), &mp::MountEntry::id);
    if (home == plan.table.end()) return std::string("the state directory's mount is gone");
    auto found = mp::reachable_subvolumes(plan.table, home->major, home->minor);
    if (!found) return fmt::format("the snapshots of the state directory: {}", found.error());
    std::vector<mp::Subvolume> known;
    for (const auto& subvolume : *found) known.push_back(subvolume.subvolume);
    std::vector<std::string> snapshots;
    for (const auto& subvolume : *found) {
        if (subvolume.subvolume.uuid != source->uuid &&
            mp::is_snapshot_of(subvolume.subvolume, source->uuid, known)) {
            snapshots.push_back(subvolume.path);
        }
    }
    return snapshots;
}

}  // namespace

TextResult<std::vector<Cover>> state_directory_covers(const std::filesystem::path& state_directory,
                                                      const std::filesystem::path& mount_table) {
    // The table is read after the directory's mount was found, so that it lists that mount.
    auto plan =
        mp::plan_tree(state_directory, [&](std::string& text) -> std::optional<std::string> {
            base::Fd fd(::open(mount_table.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) {
                return fmt::format("failed to read the mount table: {}",
                                   Cause::os_errno(errno).message());
            }
            return mp::read_table(fd.get(), text);
        });
    if (!plan) return std::move(plan).error();
    const auto& state = plan->state;

    std::vector<Cover> found;
    for (const auto& candidate : plan->candidates) {
        // What this process cannot reach, a shell of its account cannot either; what stands
        // there now may also be another mount that hides the one of the table.
        if (const auto seen = mp::way_now(candidate, state)) {
            found.push_back({candidate.path, seen->directory()});
        }
    }
    auto snapshots = snapshots_of(*plan);
    if (!snapshots) return std::move(snapshots).error();
    for (auto& path : *snapshots) {
        if (!mp::within(path, "/proc")) found.push_back({std::move(path), true});
    }
    std::ranges::sort(found, {}, &Cover::path);
    std::vector<Cover> covers;
    for (auto& cover : found) {
        // A path sorts after every directory above it.
        if (std::ranges::any_of(covers, [&](const Cover& above) {
                return above.directory && mp::within(cover.path, above.path);
            })) {
            continue;
        }
        if (cover.path == "/") return std::string("the state directory is also reachable at /");
        if (std::ranges::find(covers, cover) == covers.end()) covers.push_back(std::move(cover));
    }
    return covers;
}

}  // namespace quorvane::terminal
