#include "core/mount_plan/guard.hpp"

#include "core/base/error.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace quorvane::mount_plan {
namespace {

// Whether a regular file `file` is one of the files of the directory at `directory`, read now
// (a file there is replaced by a rename, so its identity is not kept).
bool is_file_of(const std::string& directory, const Identity& file) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(stream)) {
        if (entry->d_ino != file.inode) continue;
        int error = 0;
        const auto seen = look_at(::dirfd(stream), entry->d_name, error);
        if (seen && identity_of(*seen) == file) {
            found = true;
            break;
        }
    }
    ::closedir(stream);
    return found;
}

}  // namespace

bool Guard::on_whole_mount(const Seen& seen) const {
    // A mount that cannot be told (a kernel without STATX_MNT_ID and a file system without
    // handles) may be one covered whole.
    if (!seen.mount_id) return !whole_mounts.empty();
    return std::ranges::binary_search(whole_mounts, *seen.mount_id);
}

bool Guard::refuses_directory(int fd, const Seen& seen) const {
    if (on_whole_mount(seen)) return true;
    const auto identity = identity_of(seen);
    if (identity == state || std::ranges::find(places, identity) != places.end()) return true;
    // A snapshot keeps the inode numbers of its source, on a device of its own.
    if (state_subvolume && seen.inode == state.inode && seen.device != state.device) {
        const auto subvolume = subvolume_of(fd);
        return subvolume && subvolume->uuid != state_subvolume->uuid &&
               is_snapshot_of(*subvolume, state_subvolume->uuid, known_subvolumes);
    }
    return false;
}

bool Guard::refuses_entry(const Seen& seen) const {
    if (on_whole_mount(seen)) return true;
    // Another name of one of its files, in the same file system: a hard link (a file bound
    // alone is a mount covered whole).
    return S_ISREG(seen.mode) && seen.links > 1 && seen.device == state.device &&
           !state_path.empty() && is_file_of(state_path, identity_of(seen));
}

Guard identity_guard(const Seen& state) {
    Guard guard;
    guard.state = identity_of(state);
    return guard;
}

PlanKeeper::PlanKeeper(std::filesystem::path state_directory, std::filesystem::path mount_table)
    : state_directory_(std::move(state_directory)), mount_table_(std::move(mount_table)) {}

TextResult<std::shared_ptr<const PlanKeeper::Built>> PlanKeeper::build() {
    auto plan = plan_tree(state_directory_,
                          [&](std::string& text) { return read_table(table_.get(), text); });
    if (!plan) return std::move(plan).error();
    auto built = std::make_shared<Built>();
    built->plan = std::move(*plan);
    base::Fd state(::open(built->plan.state_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (state) built->state_subvolume = subvolume_of(state.get());
    if (built->state_subvolume) {
        // The subvolumes reached now, to follow a snapshot's chain of sources; one this account
        // cannot enumerate leaves the chains through it unknown, and a direct snapshot is still
        // told by its own source.
        const auto& table = built->plan.table;
        const auto home =
            std::ranges::find(table, built->plan.state.mount_id.value_or(0), &MountEntry::id);
        if (home != table.end()) {
            if (auto found = reachable_subvolumes(table, home->major, home->minor)) {
                for (const auto& subvolume : *found) built->known.push_back(subvolume.subvolume);
            }
        }
    }
    return std::shared_ptr<const Built>(std::move(built));
}

TextResult<std::shared_ptr<const PlanKeeper::Built>> PlanKeeper::built() {
    std::lock_guard lock(mutex_);
    if (!table_) {
        table_ = base::Fd(::open(mount_table_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!table_) {
            return fmt::format("failed to read the mount table: {}",
                               Cause::os_errno(errno).message());
        }
    }
    // The table reports each change since the last poll once; the table read after that poll
    // is then at least as new as the request.
    pollfd changed{table_.get(), POLLPRI, 0};
    if (::poll(&changed, 1, 0) < 0) {
        return fmt::format("failed to watch the mount table: {}", Cause::os_errno(errno).message());
    }
    if (built_ && (changed.revents & (POLLPRI | POLLERR)) == 0) return built_;
    built_.reset();
    auto fresh = build();
    if (!fresh) return std::move(fresh).error();
    built_ = std::move(*fresh);
    return built_;
}

TextResult<Guard> PlanKeeper::current() {
    auto built = this->built();
    if (!built) return std::move(built).error();
    const auto& plan = (*built)->plan;
    Guard guard;
    guard.state = identity_of(plan.state);
    guard.state_path = plan.state_path;
    guard.state_subvolume = (*built)->state_subvolume;
    guard.known_subvolumes = (*built)->known;
    guard.places.push_back(guard.state);
    for (const auto& candidate : plan.candidates) {
        if (candidate.whole_mount) {
            guard.whole_mounts.push_back(candidate.mount_id);
            continue;
        }
        // Where the way stands now: the directory or its copy through the mount named, or (on
        // another mount there) the directory itself.
        const auto seen = way_now(candidate, plan.state);
        if (seen && seen->directory()) guard.places.push_back(identity_of(*seen));
    }
    std::ranges::sort(guard.whole_mounts);
    return guard;
}

}  // namespace quorvane::mount_plan
