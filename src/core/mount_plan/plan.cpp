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

std::string_view below(std::string_view path, std::string_view directory) {
    path.remove_prefix(directory == "/" ? 1 : directory.size());
    if (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

std::string join(std::string_view base, std::string_view rest) {
    if (rest.empty()) return std::string(base);
    return base.ends_with('/') ? fmt::format("{}{}", base, rest) : fmt::format("{}/{}", base, rest);
}

namespace {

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

bool is_proc_path(std::string_view path) {
    return within(path, "/proc");
}

// Every tail of `path` (an absolute path): for /var/lib/q, /var/lib/q, /lib/q, /q and /.
void add_tails(std::string_view path, std::vector<std::string>& tails) {
    for (std::string_view rest = path;;) {
        const std::string tail = rest.empty() ? "/" : std::string(rest);
        if (std::ranges::find(tails, tail) == tails.end()) tails.push_back(tail);
        if (rest.empty() || rest == "/") return;
        const auto next = rest.find('/', 1);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }
}

// The state directory's places in the overlay whose mounts are `mounts` (positions in `table`):
// each tail looked at through each mount that shows it, and the mounts that show only a part
// of a tail that shows the directory, or that no mount lets be seen, whole.
void look_into_overlay(const MountTable& table, const std::vector<std::size_t>& mounts,
                       const std::vector<std::string>& tails, const LookAt& look,
                       const std::function<void(CoverCandidate)>& add) {
    // Each mount's top first: where it cannot be reached, nothing in it can.
    std::vector<Sight> tops(mounts.size(), Sight::Unreached);
    for (std::size_t m = 0; m < mounts.size(); ++m) {
        const auto& entry = table[mounts[m]];
        if (!is_proc_path(entry.mount_point)) tops[m] = look({entry.mount_point, entry.id, false});
    }
    for (const auto& tail : tails) {
        bool seen = false;
        bool shown = false;
        for (std::size_t m = 0; m < mounts.size(); ++m) {
            const auto& entry = table[mounts[m]];
            if (tops[m] == Sight::Unreached || !within(tail, entry.root)) continue;
            CoverCandidate way{join(entry.mount_point, below(tail, entry.root)), entry.id, false};
            if (is_proc_path(way.path)) continue;
            const Sight sight = tail == entry.root ? tops[m] : look(way);
            if (sight == Sight::Unreached) continue;
            seen = true;
            if (sight != Sight::State) continue;
            shown = true;
            add(std::move(way));
        }
        if (seen && !shown) continue;
        for (const auto at : mounts) {
            const auto& entry = table[at];
            if (entry.root != tail && within(entry.root, tail)) {
                add({entry.mount_point, entry.id, true});
            }
        }
    }
}

}  // namespace

TextResult<std::vector<CoverCandidate>> plan_covers(const MountTable& table, const Place& state,
                                                    const std::vector<Place>& copies,
                                                    const LayerLookup& layer_place,
                                                    const LookAt& look) {
    auto home = locate(table, state);
    if (!home) return fmt::format("the state directory cannot be placed: {}", home.error());

    std::vector<Location> places{*home};
    // The directory's own overlay keeps its files in its layers: every file written lands in the
    // upper one, and the lower ones hold what stood there before. (The directory itself is
    // covered by its path; layers of it that cannot be placed are not followed, as a container's
    // root may name its layers by paths of its host's tree or relative to its engine's
    // directory.)
    const MountEntry* own = nullptr;
    for (const auto& entry : table) {
        if (entry.type == "overlay" && on(entry, *home)) {
            own = &entry;
            break;
        }
    }
    if (own != nullptr) {
        if (auto names = overlay_layers(*own)) {
            for (const auto& name : *names) {
                auto place = layer_place(name);
                if (!place) continue;
                const auto at = position(table, place->mount_id);
                // The overlay's own path: the directory it was mounted over, on the mount below.
                if (at && same_file_system(table[*at], *own)) place->mount_id = own->parent;
                auto layer = locate(table, *place);
                if (!layer) continue;
                places.push_back(
                    {layer->major, layer->minor, join(layer->path, below(home->path, "/"))});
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
    for (const auto& place : places) {
        for (const auto& entry : table) {
            if (!on(entry, place)) continue;
            if (within(place.path, entry.root)) {
                add({join(entry.mount_point, below(place.path, entry.root)), entry.id, false});
            } else if (within(entry.root, place.path)) {
                add({entry.mount_point, entry.id, true});
            }
        }
    }

    // An overlay shows what its layers hold, and a layer is a directory of one file system (what
    // is mounted inside it does not show): wherever the directory stands, an overlay built on a
    // directory above it shows it at a tail of that place. A place found so in one overlay is a
    // tail itself, so the tails of the places above cover the overlays built on overlays too.
    std::vector<std::string> tails;
    for (const auto& place : places) add_tails(place.path, tails);
    for (const auto& copy : copies) {
        // One on a mount the table does not list (made since it was read) adds no tails of its
        // own; the next draw places it.
        if (auto location = locate(table, copy)) add_tails(location->path, tails);
    }
    std::vector<const MountEntry*> done;
    for (const auto& entry : table) {
        if (entry.type != "overlay" || (own != nullptr && same_file_system(entry, *own))) continue;
        if (std::ranges::any_of(
                done, [&](const MountEntry* seen) { return same_file_system(*seen, entry); })) {
            continue;
        }
        done.push_back(&entry);
        std::vector<std::size_t> mounts;
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (same_file_system(table[i], entry)) mounts.push_back(i);
        }
        look_into_overlay(table, mounts, tails, look, add);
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
