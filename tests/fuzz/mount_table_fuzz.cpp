// Feeds one input to the mount table's reader and to the plan of a daemon shell's covers: a
// table that reads is written back to text that reads the same, and the plan drawn from it never
// names a path below /proc.
#include "core/mount_plan/mount_table.hpp"
#include "core/mount_plan/plan.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace quorvane::mount_plan;

// The kernel's escape of a field: a byte that would end it (and a backslash) as \ooo.
std::string escaped(std::string_view text, std::string_view also = {}) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\' || also.find(c) != std::string::npos) {
            out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string written(const MountTable& table) {
    std::string text;
    for (const auto& entry : table) {
        std::string options;
        for (std::size_t i = 0; i < entry.super_options.size(); ++i) {
            if (i > 0) options.push_back(',');
            options += escaped(entry.super_options[i], ",");
        }
        text +=
            fmt::format("{} {} {}:{} {} {} rw - {} {} {}\n", entry.id, entry.parent, entry.major,
                        entry.minor, escaped(entry.root), escaped(entry.mount_point),
                        escaped(entry.type), escaped(entry.source), options);
    }
    return text;
}

bool same(const MountEntry& a, const MountEntry& b) {
    return a.id == b.id && a.parent == b.parent && a.major == b.major && a.minor == b.minor &&
           a.root == b.root && a.mount_point == b.mount_point && a.type == b.type &&
           a.source == b.source && a.super_options == b.super_options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = parse_mount_table(text);
    if (!table) {
        if (!table.error().starts_with("line ")) std::abort();
        return 0;
    }
    const auto again = parse_mount_table(written(*table));
    if (!again || again->size() != table->size()) std::abort();
    for (std::size_t i = 0; i < table->size(); ++i) {
        const auto& entry = (*table)[i];
        if (!same(entry, (*again)[i]) || !entry.mount_point.starts_with('/') ||
            entry.root.empty()) {
            std::abort();
        }
        if (entry.type == "overlay") {
            if (auto layers = overlay_layers(entry)) {
                for (const auto& layer : *layers) {
                    if (!layer.starts_with('/')) std::abort();
                }
            }
        }
    }
    // The state directory below each mount in turn, every layer standing where its path says.
    for (const auto& entry : *table) {
        const Place state{entry.id, entry.mount_point + "/state"};
        const auto plan = plan_covers(
            *table, state, {},
            [&](const std::string& layer) {
                for (const auto& mount : *table) {
                    if (layer.starts_with(mount.mount_point))
                        return std::optional(Place{mount.id, layer});
                }
                return std::optional<Place>();
            },
            // What each way into an overlay shows, by its length: every kind of sight met.
            [](const CoverCandidate& way) { return static_cast<Sight>(way.path.size() % 3); });
        if (!plan) continue;
        for (const auto& candidate : *plan) {
            if (candidate.path == "/proc" || candidate.path.starts_with("/proc/")) std::abort();
        }
    }
    return 0;
}
