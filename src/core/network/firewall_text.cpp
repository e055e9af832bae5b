/*
 * Turns the printed output of firewall-cmd into a running flag, zones, ports and services. Each
 * parser makes a display copy of the output and works on views into it, so every result is copied
 * into strings of its own before that copy goes away. The parsers share no state and can be called
 * in any order.
 */
#include "core/network/firewall_text.hpp"

#include "core/base/unicode.hpp"
#include "core/network/text_fields.hpp"

namespace quorvane::network {
namespace {

constexpr std::string_view kInterfacesLabel = "interfaces:";

// firewalld 2 marks the default zone of `--get-active-zones` as "public (default)", and the
// header of `--list-all` as "public (default, active)" or "public (active)". One such mark at the
// end of a zone line, after a single space, is not part of the name.
std::string_view without_zone_mark(std::string_view line) {
    if (!line.ends_with(')')) return line;
    // Searching from the end finds the last bracket, so one mark at most is removed. A mark at
    // position 0 stays, as cutting it would leave an empty name.
    const auto open = line.rfind(" (");
    if (open == std::string_view::npos || open == 0) return line;
    // The 3 stands for " (" and ")": in "public (default, active)" open is 6 and the size 24,
    // which leaves the 15 characters "default, active".
    std::string_view words = line.substr(open + 2, line.size() - open - 3);
    for (;;) {
        const auto comma = words.find(", ");
        const auto word = words.substr(0, comma);
        if (word != "default" && word != "active") return line;
        if (comma == std::string_view::npos) break;
        words.remove_prefix(comma + 2);
    }
    return line.substr(0, open);
}

}  // namespace

bool firewall_running(std::string_view state_output) {
    const auto text = base::to_display_lossy(state_output);
    return base::trim_unicode_whitespace(text) == "running";
}

std::vector<ActiveZone> parse_active_zones(std::string_view output) {
    const auto text = base::to_display_lossy(output);
    std::vector<ActiveZone> zones;
    bool open = false;  // the indented lines that follow belong to zones.back()
    for (auto line : output_lines(text)) {
        // Tested before trimming, since the indent is what tells a zone's details from a new zone.
        // A line of white space alone counts as indented and leaves the zone open.
        if (base::white_space_length_at(line, 0) > 0) {
            if (!open) continue;
            const auto trimmed = base::trim_unicode_whitespace(line);
            if (!trimmed.starts_with(kInterfacesLabel)) continue;
            for (auto name :
                 base::split_unicode_whitespace(trimmed.substr(kInterfacesLabel.size()))) {
                zones.back().interfaces.emplace_back(name);
            }
            continue;
        }
        const auto name = without_zone_mark(base::trim_unicode_whitespace(line));
        open = !name.empty();
        if (open) zones.push_back(ActiveZone{std::string(name), {}});
    }
    return zones;
}

std::vector<payloads::FirewallPortPayload> parse_firewall_ports(std::string_view output) {
    const auto text = base::to_display_lossy(output);
    std::vector<payloads::FirewallPortPayload> ports;
    for (auto piece : base::split_unicode_whitespace(text)) {
        // "8000-8010/tcp" gives port "8000-8010" and protocol "tcp"; the port text is not checked
        // here.
        const auto slash = piece.rfind('/');
        if (slash == std::string_view::npos) continue;
        ports.push_back(
            {std::string(piece.substr(0, slash)), std::string(piece.substr(slash + 1))});
    }
    return ports;
}

std::vector<std::string> parse_firewall_services(std::string_view output) {
    const auto text = base::to_display_lossy(output);
    std::vector<std::string> services;
    for (auto piece : base::split_unicode_whitespace(text)) services.emplace_back(piece);
    return services;
}

}  // namespace quorvane::network
