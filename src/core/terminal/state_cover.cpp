#include "core/terminal/state_cover.hpp"

#include "core/base/error.hpp"
#include "core/base/fd.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace quorvane::terminal {
namespace {

// Whether `path` is `directory` or lies below it.
bool within(std::string_view path, std::string_view directory) {
    if (directory == "/") return path.starts_with('/');
    return path.starts_with(directory) &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

// What follows `directory` in `path`, which lies within it, without the slash between.
std::string_view below(std::string_view path, std::string_view directory) {
    path.remove_prefix(directory == "/" ? 1 : directory.size());
    if (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

std::string join(std::string_view base, std::string_view rest) {
    if (rest.empty()) return std::string(base);
    return base.ends_with('/') ? fmt::format("{}{}", base, rest) : fmt::format("{}/{}", base, rest);
}

// Where the state directory (or a copy of it) stands inside one file system: the device as the
// mount table gives it, and the path from that file system's top.
struct Location {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string path;
    friend bool operator==(const Location&, const Location&) = default;
};

bool on(const MountEntry& entry, const Location& location) {
    return entry.major == location.major && entry.minor == location.minor;
}

bool same_file_system(const MountEntry& a, const MountEntry& b) {
    return a.major == b.major && a.minor == b.minor;
}

const MountEntry* find_mount(const MountTable& table, std::uint64_t id) {
    const auto it = std::ranges::find(table, id, &MountEntry::id);
    return it == table.end() ? nullptr : &*it;
}

TextResult<Location> locate(const MountTable& table, const Place& place) {
    const MountEntry* entry = find_mount(table, place.mount_id);
    if (entry == nullptr) {
        return fmt::format("the mount of {} is not in the mount table", place.path);
    }
    if (!within(place.path, entry->mount_point)) {
        return fmt::format("{} does not lie below its mount point {}", place.path,
                           entry->mount_point);
    }
    return Location{entry->major, entry->minor,
                    join(entry->root, below(place.path, entry->mount_point))};
}

struct Overlay {
    const MountEntry* mount = nullptr;
    std::vector<Location> layers;
    // Why its layers cannot be named, if they cannot.
    std::string unnamed;
};

// Every overlay of the table, once per file system (each mount of it lists the same layers),
// with the layers that stand in this tree.
std::vector<Overlay> overlays_of(const MountTable& table, const LayerLookup& layer_place) {
    std::vector<Overlay> overlays;
    for (const auto& entry : table) {
        if (entry.type != "overlay") continue;
        if (std::ranges::any_of(
                overlays, [&](const Overlay& o) { return same_file_system(*o.mount, entry); })) {
            continue;
        }
        Overlay overlay{&entry, {}, {}};
        const auto name_layers = [&]() -> TextResult<std::vector<Location>> {
            auto names = overlay_layers(entry);
            if (!names) return std::move(names).error();
            std::vector<Location> layers;
            for (const auto& name : *names) {
                auto place = layer_place(name);
                if (!place) return std::move(place).error();
                if (!*place) continue;
                auto location = locate(table, **place);
                if (!location) return std::move(location).error();
                layers.push_back(std::move(*location));
            }
            return layers;
        };
        if (auto layers = name_layers()) {
            overlay.layers = std::move(*layers);
        } else {
            overlay.unnamed = fmt::format("the layers of the overlay at {} cannot be named: {}",
                                          entry.mount_point, layers.error());
        }
        overlays.push_back(std::move(overlay));
    }
    return overlays;
}

bool is_proc_path(std::string_view path) {
    return within(path, "/proc");
}

}  // namespace

TextResult<std::vector<CoverCandidate>> plan_covers(const MountTable& table, const Place& state,
                                                    const LayerLookup& layer_place) {
    auto home = locate(table, state);
    if (!home) return fmt::format("the state directory cannot be placed: {}", home.error());
    const auto overlays = overlays_of(table, layer_place);

    std::vector<Location> places{*home};
    // The directory's own overlay keeps its files in its layers: every file written lands in the
    // upper one, and the lower ones hold what stood there before. (The directory itself is
    // covered by its path; layers of it that cannot be named are not followed, as a container's
    // root may name its layers by paths relative to its engine's directory.)
    const Overlay* own = nullptr;
    for (const auto& overlay : overlays) {
        if (!on(*overlay.mount, *home)) continue;
        own = &overlay;
        for (const auto& layer : overlay.layers) {
            places.push_back({layer.major, layer.minor, join(layer.path, below(home->path, "/"))});
        }
    }
    // An overlay built on a place of the directory, or on a directory above one, shows the
    // directory at a place of its own, where another overlay may be built on it in turn. Such
    // an overlay is covered whole, so the places inside it count only for that.
    const std::size_t direct_places = places.size();
    std::vector<const Overlay*> leading;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& overlay : overlays) {
            if (&overlay == own) continue;
            for (const auto& layer : overlay.layers) {
                for (std::size_t i = 0; i < places.size(); ++i) {
                    if (places[i].major != layer.major || places[i].minor != layer.minor ||
                        !within(places[i].path, layer.path)) {
                        continue;
                    }
                    Location inside{overlay.mount->major, overlay.mount->minor,
                                    join("/", below(places[i].path, layer.path))};
                    if (std::ranges::find(places, inside) == places.end()) {
                        places.push_back(std::move(inside));
                        grew = true;
                    }
                    if (std::ranges::find(leading, &overlay) == leading.end()) {
                        leading.push_back(&overlay);
                    }
                }
            }
        }
    }

    std::vector<CoverCandidate> covers;
    const auto add = [&](CoverCandidate candidate) {
        // The sandbox's own procfs at /proc hides everything of this tree there.
        if (is_proc_path(candidate.path)) return;
        if (std::ranges::find(covers, candidate) == covers.end()) {
            covers.push_back(std::move(candidate));
        }
    };
    for (std::size_t i = 0; i < direct_places; ++i) {
        const auto& place = places[i];
        for (const auto& entry : table) {
            if (!on(entry, place)) continue;
            if (within(place.path, entry.root)) {
                add({join(entry.mount_point, below(place.path, entry.root)), entry.id, false});
            } else if (within(entry.root, place.path)) {
                add({entry.mount_point, entry.id, true});
            }
        }
    }
    for (const Overlay* overlay : leading) {
        for (const auto& entry : table) {
            if (same_file_system(entry, *overlay->mount)) add({entry.mount_point, entry.id, true});
        }
    }
    // Another overlay whose layers cannot be named may show the directory: where it is reached,
    // no shell starts.
    for (const auto& overlay : overlays) {
        if (&overlay == own || overlay.unnamed.empty()) continue;
        for (const auto& entry : table) {
            if (same_file_system(entry, *overlay.mount)) {
                add({entry.mount_point, entry.id, true, overlay.unnamed});
            }
        }
    }
    // A procfs of the daemon's PID namespace lists the processes of its account, and their
    // /proc/<pid>/root leads into the daemon's tree, the state directory included. The kernel
    // closes those links to a sandbox in a user namespace of its own, but a setuid bubblewrap
    // may set one up without.
    for (const auto& entry : table) {
        if (entry.type == "proc") add({entry.mount_point, entry.id, true});
    }
    return covers;
}

namespace {

constexpr std::size_t kMaxTableBytes = std::size_t{64} << 20;

// What a path names, the last link not followed and no automount set off.
struct Seen {
    std::optional<std::uint64_t> mount_id;
    std::uint32_t device_major = 0;
    std::uint32_t device_minor = 0;
    std::uint64_t inode = 0;
    bool directory = false;
};

// The mount id from a file handle, for kernels whose statx does not give it (before 5.8).
std::optional<std::uint64_t> handle_mount_id(const std::string& path) {
    // Room for the largest handle the kernel makes (MAX_HANDLE_SZ, 128 bytes).
    alignas(file_handle) std::array<unsigned char, sizeof(file_handle) + 128> storage{};
    auto* handle = reinterpret_cast<file_handle*>(storage.data());
    handle->handle_bytes = 128;
    int mount_id = 0;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount_id, 0) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(mount_id);
}

std::optional<Seen> look(const std::string& path, int& error) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_INO | STATX_MNT_ID, &status) != 0) {
        error = errno;
        return std::nullopt;
    }
    Seen seen;
    seen.mount_id = (status.stx_mask & STATX_MNT_ID) != 0
                        ? std::optional<std::uint64_t>(status.stx_mnt_id)
                        : handle_mount_id(path);
    seen.device_major = status.stx_dev_major;
    seen.device_minor = status.stx_dev_minor;
    seen.inode = status.stx_ino;
    seen.directory = S_ISDIR(status.stx_mode);
    return seen;
}

// The whole table, or why it cannot be read. (The text and the reason are both strings, so
// the reason comes back apart.)
std::optional<std::string> read_table(const std::filesystem::path& path, std::string& text) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fmt::format("failed to read the mount table: {}", Cause::os_errno(errno).message());
    std::array<char, 16384> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return fmt::format("failed to read the mount table: {}",
                               Cause::os_errno(errno).message());
        if (n == 0) return std::nullopt;
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (text.size() > kMaxTableBytes) return std::string("the mount table is too large");
    }
}

// A layer that this process cannot reach (its path is another tree's, or lies behind a
// directory this account may not enter) is skipped: a shell of the same account reaches it no
// better. One that it reaches but cannot place refuses the shell.
TextResult<std::optional<Place>> place_of_layer(const std::string& layer) {
    std::error_code missing;
    const auto real = std::filesystem::canonical(layer, missing);
    if (missing) return std::optional<Place>{};
    int error = 0;
    const auto seen = look(real.string(), error);
    if (!seen) return std::optional<Place>{};
    if (!seen->mount_id) return fmt::format("the mount of {} cannot be found", real.string());
    return std::optional<Place>{Place{*seen->mount_id, real.string()}};
}

}  // namespace

TextResult<std::vector<Cover>> state_directory_covers(const std::filesystem::path& state_directory,
                                                      const std::filesystem::path& mount_table) {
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
    // The table is read after the directory's mount was found, so that it lists that mount.
    std::string text;
    if (auto unread = read_table(mount_table, text)) return std::move(*unread);
    auto table = parse_mount_table(text);
    if (!table) return std::move(table).error();
    auto plan = plan_covers(*table, Place{*state->mount_id, real.string()}, place_of_layer);
    if (!plan) return std::move(plan).error();

    std::vector<Cover> found;
    for (const auto& candidate : *plan) {
        // What this process cannot reach, a shell of its account cannot either; what stands
        // there now may also be another mount that hides the one of the table.
        const auto seen = look(candidate.path, error);
        if (!seen) continue;
        const bool through = !seen->mount_id || *seen->mount_id == candidate.mount_id;
        if (!candidate.refusal.empty()) {
            if (through) return candidate.refusal;
            continue;
        }
        const bool itself = !candidate.whole_mount && seen->device_major == state->device_major &&
                            seen->device_minor == state->device_minor &&
                            seen->inode == state->inode;
        if (through || itself) found.push_back({candidate.path, seen->directory});
    }
    std::ranges::sort(found, {}, &Cover::path);
    std::vector<Cover> covers;
    for (auto& cover : found) {
        // A path sorts after every directory above it.
        if (std::ranges::any_of(covers, [&](const Cover& above) {
                return above.directory && within(cover.path, above.path);
            })) {
            continue;
        }
        if (cover.path == "/") return std::string("the state directory is also reachable at /");
        covers.push_back(std::move(cover));
    }
    return covers;
}

}  // namespace quorvane::terminal
