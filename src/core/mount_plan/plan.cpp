#include "core/mount_plan/plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace quorvane::mount_plan {

bool within(std::string_view path, std::string_view directory) {
    if (directory == "/") return path.starts_with('/');
    return path.starts_with(directory) &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

namespace {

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

// The position of mount `id` in the table, or none.
std::optional<std::size_t> position(const MountTable& table, std::uint64_t id) {
    const auto it = std::ranges::find(table, id, &MountEntry::id);
    if (it == table.end()) return std::nullopt;
    return static_cast<std::size_t>(it - table.begin());
}

TextResult<Location> locate(const MountTable& table, const Place& place) {
    const auto at = position(table, place.mount_id);
    if (!at) return fmt::format("the mount of {} is not in the mount table", place.path);
    const MountEntry& entry = table[*at];
    if (!within(place.path, entry.mount_point)) {
        return fmt::format("{} does not lie below its mount point {}", place.path,
                           entry.mount_point);
    }
    return Location{entry.major, entry.minor,
                    join(entry.root, below(place.path, entry.mount_point))};
}

struct Overlay {
    const MountEntry* mount = nullptr;
    std::size_t index = 0;  // of its first mount in the table
    std::vector<Location> layers;
    // Every layer named and placed on a mount that was there before the overlay.
    bool confirmed = false;
};

// The layers of `overlay` that can be placed now, and whether each of them can.
void place_layers(const MountTable& table, Overlay& overlay, const LayerLookup& layer_place) {
    auto names = overlay_layers(*overlay.mount);
    if (!names) return;
    overlay.confirmed = true;
    for (const auto& name : *names) {
        auto place = layer_place(name);
        if (place) {
            const auto at = position(table, place->mount_id);
            // The overlay's own path: the directory it was mounted over, on the mount below.
            if (at && same_file_system(table[*at], *overlay.mount)) {
                place->mount_id = overlay.mount->parent;
            }
        }
        const auto at = place ? position(table, place->mount_id) : std::nullopt;
        auto location = place ? locate(table, *place) : TextResult<Location>(std::string());
        if (!at || !location || *at >= overlay.index) {
            overlay.confirmed = false;
            if (location && at) overlay.layers.push_back(std::move(*location));
            continue;
        }
        overlay.layers.push_back(std::move(*location));
    }
}

// Every overlay of the table, once per file system (each mount of it lists the same layers).
std::vector<Overlay> overlays_of(const MountTable& table, const LayerLookup& layer_place) {
    std::vector<Overlay> overlays;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& entry = table[i];
        if (entry.type != "overlay") continue;
        if (std::ranges::any_of(
                overlays, [&](const Overlay& o) { return same_file_system(*o.mount, entry); })) {
            continue;
        }
        Overlay overlay{&entry, i, {}, false};
        place_layers(table, overlay, layer_place);
        overlays.push_back(std::move(overlay));
    }
    return overlays;
}

bool is_proc_path(std::string_view path) {
    return within(path, "/proc");
}

// The overlays, other than `own`, that show a place of `places` (which grows by the places they
// show it at): those built on a directory at or above a place, and those whose layers are not
// confirmed, whose whole content counts as such a place.
std::vector<const Overlay*> leading_overlays(const std::vector<Overlay>& overlays,
                                             const Overlay* own, std::vector<Location>& places) {
    std::vector<const Overlay*> leading;
    for (const auto& overlay : overlays) {
        if (&overlay == own || overlay.confirmed) continue;
        leading.push_back(&overlay);
        places.push_back({overlay.mount->major, overlay.mount->minor, "/"});
    }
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
    return leading;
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
    // covered by its path; layers of it that cannot be placed are not followed, as a container's
    // root may name its layers by paths of its host's tree or relative to its engine's
    // directory.)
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
    const auto leading = leading_overlays(overlays, own, places);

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
    // A procfs of the daemon's PID namespace lists the processes of its account, and their
    // /proc/<pid>/root leads into the daemon's tree, the state directory included. The kernel
    // closes those links to a sandbox in a user namespace of its own, but a setuid bubblewrap
    // may set one up without.
    for (const auto& entry : table) {
        if (entry.type == "proc") add({entry.mount_point, entry.id, true});
    }
    return covers;
}

}  // namespace quorvane::mount_plan
