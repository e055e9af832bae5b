#include "core/mount_plan/look.hpp"

#include "core/base/error.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    auto candidates = plan_covers(*table, Place{*state->mount_id, real.string()}, place_of_layer);
    if (!candidates) return std::move(candidates).error();
    return TreePlan{*state, real.string(), std::move(*candidates), std::move(*table)};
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
