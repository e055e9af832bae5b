#include "core/mount_plan/mount_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace quorvane::mount_plan {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// A field with its \ooo escapes undone; nothing when a backslash starts anything else, the
// value does not fit a byte, or a NUL comes out (no path holds one).
std::optional<std::string> decode(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out.push_back(field[i]);
            continue;
        }
        if (i + 3 >= field.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = 1; k <= 3; ++k) {
            const char digit = field[i + k];
            if (digit < '0' || digit > '7') return std::nullopt;
            value = value * 8 + static_cast<unsigned>(digit - '0');
        }
        if (value == 0 || value > 0377) return std::nullopt;
        out.push_back(static_cast<char>(value));
        i += 3;
    }
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// One line: id, parent, major:minor, root, mount point, mount options, optional fields, "-",
// type, source, super options.
std::optional<MountEntry> parse_line(std::string_view line) {
    const auto fields = split(line, ' ');
    // The separator is the first "-" after the six fixed fields; none of those can be "-" (the
    // options are never empty, a mount point starts with "/").
    if (fields.size() < 10) return std::nullopt;
    const auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    if (fields.end() - dash < 4) return std::nullopt;
    MountEntry entry;
    const auto id = number<std::uint64_t>(fields[0]);
    const auto parent = number<std::uint64_t>(fields[1]);
    const auto colon = fields[2].find(':');
    if (!id || !parent || colon == std::string_view::npos) return std::nullopt;
    const auto major = number<std::uint32_t>(fields[2].substr(0, colon));
    const auto minor = number<std::uint32_t>(fields[2].substr(colon + 1));
    auto root = decode(fields[3]);
    auto mount_point = decode(fields[4]);
    auto type = decode(*(dash + 1));
    auto source = decode(*(dash + 2));
    if (!major || !minor || !root || !mount_point || !type || !source || root->empty() ||
        !mount_point->starts_with('/') || type->empty()) {
        return std::nullopt;
    }
    // The super options come last, so a file system that writes a space into them unescaped
    // still leaves the fields before them as they are.
    const auto options_start = static_cast<std::size_t>((dash + 3)->data() - line.data());
    for (const auto option : split(line.substr(options_start), ',')) {
        auto decoded = decode(option);
        if (!decoded) return std::nullopt;
        entry.super_options.push_back(std::move(*decoded));
    }
    entry.id = *id;
    entry.parent = *parent;
    entry.major = *major;
    entry.minor = *minor;
    entry.root = std::move(*root);
    entry.mount_point = std::move(*mount_point);
    entry.type = std::move(*type);
    entry.source = std::move(*source);
    return entry;
}

// `lowerdir` as overlayfs reads it: a backslash escapes the next byte (a colon, say) and is
// dropped, a backslash at the very end is dropped too, an unescaped colon ends a layer, and an
// empty piece ("::") only marks where the data-only layers begin. `upperdir` is read the same
// way, without the split.
std::vector<std::string> unescape_layers(std::string_view value, bool split_at_colons) {
    std::vector<std::string> layers;
    std::string layer;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (split_at_colons && c == ':') {
            if (!layer.empty()) layers.push_back(std::move(layer));
            layer.clear();
            continue;
        }
        if (c == '\\') {
            if (++i == value.size()) break;
            c = value[i];
        }
        layer.push_back(c);
    }
    if (!layer.empty()) layers.push_back(std::move(layer));
    return layers;
}

}  // namespace

TextResult<MountTable> parse_mount_table(std::string_view text) {
    MountTable table;
    std::size_t number_of_line = 0;
    while (!text.empty()) {
        ++number_of_line;
        const auto end = text.find('\n');
        // Every line the kernel writes ends in a line feed: a last line without one was cut.
        if (end == std::string_view::npos) {
            return fmt::format("line {} of the mount table is cut off", number_of_line);
        }
        auto entry = parse_line(text.substr(0, end));
        if (!entry)
            return fmt::format("line {} of the mount table does not decode", number_of_line);
        table.push_back(std::move(*entry));
        text.remove_prefix(end + 1);
    }
    return table;
}

TextResult<std::vector<std::string>> overlay_layers(const MountEntry& overlay) {
    std::vector<std::string> layers;
    bool lower = false;
    for (const auto& option : overlay.super_options) {
        const auto equals = option.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view key(option.data(), equals);
        const std::string_view value = std::string_view(option).substr(equals + 1);
        if (key == "lowerdir") {
            auto pieces = unescape_layers(value, true);
            lower = lower || !pieces.empty();
            for (auto& piece : pieces) layers.push_back(std::move(piece));
        } else if (key == "lowerdir+" || key == "datadir+") {
            // Taken as given, colons and backslashes included.
            lower = lower || key == "lowerdir+";
            layers.emplace_back(value);
        } else if (key == "upperdir") {
            for (auto& piece : unescape_layers(value, false)) layers.push_back(std::move(piece));
        }
    }
    if (!lower) return std::string("no lower layer is named");
    for (const auto& layer : layers) {
        if (!layer.starts_with('/')) {
            return fmt::format("the layer {} is not an absolute path", layer);
        }
    }
    return layers;
}

}  // namespace quorvane::mount_plan
