#include "core/system_facts/os_release_parser.hpp"

#include "core/system_facts/text.hpp"

#include <algorithm>

namespace quorvane::system_facts {
namespace {

bool is_key(std::string_view key) noexcept {
    // An empty key passes: only keys with other characters (digits, spaces) are skipped.
    return std::ranges::all_of(key, [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

std::string_view strip_all(std::string_view value, char quote) noexcept {
    while (!value.empty() && value.front() == quote) value.remove_prefix(1);
    while (!value.empty() && value.back() == quote) value.remove_suffix(1);
    return value;
}

}  // namespace

OsReleaseTable parse_os_release(std::string_view text) {
    OsReleaseTable table;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        line = trim_white_space(line);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        if (!is_key(key)) continue;
        std::string_view value = trim_white_space(line.substr(equals + 1));
        value = strip_all(strip_all(value, '"'), '\'');
        if (value.size() > kMaxOsReleaseValueBytes || has_control_character(value)) continue;
        table.insert_or_assign(std::string(key), std::string(value));
    }
    return table;
}

}  // namespace quorvane::system_facts
