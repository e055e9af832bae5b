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
    if (!seen.mount_id) return !whole_mounts_.empty();
    return std::ranges::binary_search(whole_mounts_, *seen.mount_id);
}

bool Guard::refuses_itself(int fd, const Seen& seen) const {
    if (on_whole_mount(seen)) return true;
    if (S_ISREG(seen.mode)) {
        // Another name of one of its files, in the same file system: a hard link (a file bound
        // alone is a mount covered whole).
        return seen.links > 1 && seen.device == mark_.state.device && !state_path_.empty() &&
               is_file_of(state_path_, identity_of(seen));
    }
    if (!seen.directory()) return false;
    const auto identity = identity_of(seen);
    if (identity == identity_of(mark_.state) ||
        std::ranges::find(places_, identity) != places_.end()) {
        return true;
    }
    // A snapshot keeps the inode numbers of its source, on a device of its own: a directory of
    // the state directory's inode number elsewhere on btrfs is its copy where it stands at the
    // same place in its subvolume, or holds the same device-id.
    if (subvolume_place_ && seen.inode == mark_.state.inode && seen.device != mark_.state.device) {
        return follows_trail(fd, seen.device, *subvolume_place_) || mark_.shown_by(fd, seen);
    }
    return false;
}

std::optional<bool> Guard::refuses(int fd, Reach reach, int& error) const {
    auto seen = look_at(fd, "", error);
    if (!seen) return std::nullopt;
    base::Fd current;
    int at = fd;
    for (;;) {
        if (refuses_itself(at, *seen)) return true;
        if (reach == Reach::Itself || !seen->directory()) return false;
        base::Fd up(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) {
            error = errno;
            return std::nullopt;
        }
        auto above = look_at(up.get(), "", error);
        if (!above) return std::nullopt;
        // The root (of the file system or of the process) is its own parent.
        if (identity_of(*above) == identity_of(*seen)) return false;
        current = std::move(up);
        at = current.get();
        seen = std::move(above);
    }
}

Guard Guard::of_identity(const Seen& state) {
    Guard guard;
    guard.mark_.state = state;
    return guard;
}

Guard Guard::of_plan(const TreePlan& plan) {
    Guard guard;
    guard.mark_ = plan.mark;
    guard.state_path_ = plan.state_path;
    guard.subvolume_place_ = plan.subvolume_place;
    for (const auto& candidate : plan.candidates) {
        if (candidate.whole_mount) {
            guard.whole_mounts_.push_back(candidate.mount_id);
            continue;
        }
        // Where the way stands now: the directory or its copy through the mount named, or (on
        // another mount there) the directory itself.
        const auto seen = way_now(candidate, plan.mark.state);
        if (seen && seen->directory()) guard.places_.push_back(identity_of(*seen));
    }
    std::ranges::sort(guard.whole_mounts_);
    return guard;
}

PlanKeeper::PlanKeeper(std::filesystem::path state_directory, std::filesystem::path mount_table)
    : state_directory_(std::move(state_directory)), mount_table_(std::move(mount_table)) {}

TextResult<std::shared_ptr<const TreePlan>> PlanKeeper::built() {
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
    auto fresh = plan_tree(state_directory_,
                           [&](std::string& text) { return read_table(table_.get(), text); });
    if (!fresh) return std::move(fresh).error();
    built_ = std::make_shared<const TreePlan>(std::move(*fresh));
    return built_;
}

TextResult<Guard> PlanKeeper::current() {
    auto built = this->built();
    if (!built) return std::move(built).error();
    return Guard::of_plan(**built);
}

}  // namespace quorvane::mount_plan
