#include "core/network/firewall_text.hpp"

#include "core/base/unicode.hpp"
#include "core/network/text_fields.hpp"

#include <optional>

namespace quorvane::network {
namespace {

constexpr std::string_view kInterfacesLabel = "interfaces:";

}  // namespace

bool firewall_running(std::string_view state_output) {
    const auto text = base::to_display_lossy(state_output);
    return base::trim_unicode_whitespace(text) == "running";
}

std::vector<ActiveZone> parse_active_zones(std::string_view output) {
    const auto text = base::to_display_lossy(output);
    std::vector<ActiveZone> zones;
    std::optional<ActiveZone> open;
    auto close = [&] {
        if (open) zones.push_back(std::move(*open));
        open.reset();
    };
    for (auto line : output_lines(text)) {
        std::size_t length = 1;
        if (!line.empty() && starts_with_unicode_space(line, length)) {
            if (!open) continue;
            const auto trimmed = base::trim_unicode_whitespace(line);
            if (!trimmed.starts_with(kInterfacesLabel)) continue;
            for (auto name : split_unicode_whitespace(trimmed.substr(kInterfacesLabel.size()))) {
                open->interfaces.emplace_back(name);
            }
            continue;
        }
        close();
        const auto name = base::trim_unicode_whitespace(line);
        if (!name.empty()) open = ActiveZone{std::string(name), {}};
    }
    close();
    return zones;
}

std::vector<payloads::FirewallPortPayload> parse_firewall_ports(std::string_view output) {
    const auto text = base::to_display_lossy(output);
    std::vector<payloads::FirewallPortPayload> ports;
    for (auto piece : split_unicode_whitespace(text)) {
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
    for (auto piece : split_unicode_whitespace(text)) services.emplace_back(piece);
    return services;
}

}  // namespace quorvane::network
