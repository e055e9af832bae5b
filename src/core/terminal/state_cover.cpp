#include "core/terminal/state_cover.hpp"

#include "core/base/error.hpp"
#include "core/base/fd.hpp"
#include "core/mount_plan/look.hpp"
#include "core/mount_plan/plan.hpp"

#include <fmt/format.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace quorvane::terminal {
namespace mp = mount_plan;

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
    const auto& state = plan->mark.state;

    std::vector<Cover> found;
    for (const auto& candidate : plan->candidates) {
        // What this process cannot reach, a shell of its account cannot either; what stands
        // there now may also be another mount that hides the one of the table.
        if (const auto seen = mp::way_now(candidate, state)) {
            found.push_back({candidate.path, seen->directory()});
        }
    }
    if (plan->snapshots_unknown) return *plan->snapshots_unknown;
    for (const auto& path : plan->snapshots) found.push_back({path, true});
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
