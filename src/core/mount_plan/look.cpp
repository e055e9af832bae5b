#include "core/mount_plan/look.hpp"

#include "core/base/error.hpp"
#include "core/base/fd.hpp"
#include "core/identity/device_identity.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace quorvane::mount_plan {
namespace {

constexpr std::size_t kMaxTableBytes = std::size_t{64} << 20;

// The mount id from a file handle, for kernels whose statx does not give it (before 5.8).
std::optional<std::uint64_t> handle_mount_id(int at, const char* name) {
    // Room for the largest handle the kernel makes (MAX_HANDLE_SZ, 128 bytes).
    alignas(file_handle) std::array<unsigned char, sizeof(file_handle) + 128> storage{};
    auto* handle = reinterpret_cast<file_handle*>(storage.data());
    handle->handle_bytes = 128;
    int mount_id = 0;
    const int flags = name[0] == '\0' ? AT_EMPTY_PATH : 0;
    if (::name_to_handle_at(at, name, handle, &mount_id, flags) != 0 && errno != EOVERFLOW) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(mount_id);
}

// At most one byte more than a device-id may hold, read whole from `fd`.
bool read_bounded(int fd, std::string& bytes) {
    std::array<char, identity::kMaxDeviceIdBytes + 1> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size() - bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        if (bytes.size() >= buffer.size()) return false;
    }
}

// The bytes of the regular file device-id in the directory `directory`, or none (not made yet,
// not a regular file, larger than any the daemon writes).
std::optional<std::string> device_id_in(int directory) {
    // Looked at before it is opened: opening a device or a FIFO has effects of its own.
    int error = 0;
    const auto file = look_at(directory, identity::kDeviceIdFileName, error);
    if (!file || !S_ISREG(file->mode)) return std::nullopt;
    base::Fd opened(::openat(directory, identity::kDeviceIdFileName,
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string bytes;
    if (!opened || !read_bounded(opened.get(), bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<Seen> look_at(int at, const char* name, int& error) {
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(at, name, flags, STATX_TYPE | STATX_INO | STATX_NLINK | STATX_MNT_ID, &status) !=
        0) {
        error = errno;
        return std::nullopt;
    }
    Seen seen;
    seen.mount_id = (status.stx_mask & STATX_MNT_ID) != 0
                        ? std::optional<std::uint64_t>(status.stx_mnt_id)
                        : handle_mount_id(at, name);
    seen.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    seen.inode = status.stx_ino;
    seen.mode = status.stx_mode;
    seen.links = status.stx_nlink;
    return seen;
}

std::optional<std::string> read_table(int fd, std::string& text) {
    const auto failed = [] {
        return fmt::format("failed to read the mount table: {}", Cause::os_errno(errno).message());
    };
    if (::lseek(fd, 0, SEEK_SET) != 0) return failed();
    std::array<char, 16384> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed();
        if (n == 0) return std::nullopt;
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (text.size() > kMaxTableBytes) return std::string("the mount table is too large");
    }
}

std::optional<Place> place_of_layer(const std::string& layer) {
    std::error_code missing;
    const auto real = std::filesystem::canonical(layer, missing);
    if (missing) return std::nullopt;
    int error = 0;
    const auto seen = look(real.string(), error);
    if (!seen || !seen->mount_id || !seen->directory()) return std::nullopt;
    return Place{*seen->mount_id, real.string()};
}

bool StateMark::shown_by(int fd, const Seen& seen) const {
    if (seen.device == state.device && seen.inode == state.inode) return true;
    return !device_id.empty() && device_id_in(fd) == device_id;
}

Sight sight_of(const CoverCandidate& way, const StateMark& mark) {
    base::Fd opened(::open(way.path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
        // Nothing there, or something other than a directory: the mount was reached.
        return errno == ENOENT || errno == ENOTDIR ? Sight::Elsewhere : Sight::Unreached;
    }
    int error = 0;
    const auto seen = look_at(opened.get(), "", error);
    if (!seen) return Sight::Unreached;
    // Another mount stands there, which hides the overlay's own place.
    if (seen->mount_id && *seen->mount_id != way.mount_id) return Sight::Unreached;
    return mark.shown_by(opened.get(), *seen) ? Sight::State : Sight::Elsewhere;
}

namespace {

// The subvolumes this account reaches on the state directory's file system that show it at its
// path within them: each a snapshot of its subvolume (or of one of those, whatever became of its
// source), at its path, and the place of the copy in it. Where no mount in reach shows the root
// of the directory's subvolume, so that its path there is not known, every other subvolume
// counts.
void find_snapshots(TreePlan& plan, const MountEntry& home, std::vector<Place>& copies) {
    auto found = reachable_subvolumes(plan.table, home.major, home.minor);
    if (!found) {
        plan.snapshots_unknown =
            fmt::format("the snapshots of the state directory: {}", found.error());
        return;
    }
    const auto& place = *plan.subvolume_place;
    for (const auto& subvolume : *found) {
        if (subvolume.subvolume == place.subvolume || within(subvolume.path, "/proc")) continue;
        if (!place.path) {
            plan.snapshots.push_back(subvolume.path);
            continue;
        }
        const auto copy = join(subvolume.path, *place.path);
        base::Fd opened(::open(copy.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened) continue;
        int error = 0;
        const auto seen = look_at(opened.get(), "", error);
        if (!seen || !seen->mount_id) continue;
        // A snapshot keeps the inode numbers of its source (but every subvolume's root has the
        // same one).
        const bool kept = !place.path->empty() && seen->inode == plan.mark.state.inode;
        if (!kept && !plan.mark.shown_by(opened.get(), *seen)) continue;
        plan.snapshots.push_back(subvolume.path);
        copies.push_back({*seen->mount_id, copy});
    }
}

}  // namespace

TextResult<TreePlan> plan_tree(
    const std::filesystem::path& state_directory,
    const std::function<std::optional<std::string>(std::string&)>& read_text) {
    std::error_code unresolved;
    const auto real = std::filesystem::canonical(state_directory, unresolved);
    if (unresolved) {
        return fmt::format("failed to resolve the state directory: {}",
                           Cause::os_errno(unresolved.value()).message());
    }
    int error = 0;
    const auto state = look(real.string(), error);
    if (!state)
        return fmt::format("failed to look at the state directory: {}",
                           Cause::os_errno(error).message());
    if (!state->mount_id) return std::string("the state directory's mount cannot be found");
    std::string text;
    if (auto unread = read_text(text)) return std::move(*unread);
    auto table = parse_mount_table(text);
    if (!table) return std::move(table).error();

    TreePlan plan;
    base::Fd directory(::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    plan.mark = {*state, directory ? device_id_in(directory.get()).value_or("") : ""};
    plan.state_path = real.string();
    plan.table = std::move(*table);
    std::vector<Place> copies;
    plan.subvolume_place = place_in_subvolume(plan.table, state->device, state->inode,
                                              *state->mount_id, plan.state_path);
    if (plan.subvolume_place) {
        const auto home = std::ranges::find(plan.table, *state->mount_id, &MountEntry::id);
        if (home != plan.table.end()) find_snapshots(plan, *home, copies);
    }
    auto candidates =
        plan_covers(plan.table, Place{*state->mount_id, plan.state_path}, copies, place_of_layer,
                    [&](const CoverCandidate& way) { return sight_of(way, plan.mark); });
    if (!candidates) return std::move(candidates).error();
    plan.candidates = std::move(*candidates);
    return plan;
}

std::optional<Seen> way_now(const CoverCandidate& way, const Seen& state) {
    int error = 0;
    auto seen = look(way.path, error);
    if (!seen) return std::nullopt;
    const bool through = !seen->mount_id || *seen->mount_id == way.mount_id;
    const bool itself =
        !way.whole_mount && seen->device == state.device && seen->inode == state.inode;
    if (!through && !itself) return std::nullopt;
    return seen;
}

}  // namespace quorvane::mount_plan
