#include "core/network/listener_line.hpp"

#include "core/base/unicode.hpp"
#include "core/network/text_fields.hpp"
#include "core/validation/network_address.hpp"

#include <string>

namespace quorvane::network {

std::optional<payloads::NetworkListenerPayload> parse_listener_line(std::string_view line) {
    const auto fields = split_unicode_whitespace(line);
    if (fields.size() < 5) return std::nullopt;
    const std::string_view local = fields[4];
    const auto colon = local.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Digits after at most one "+"; the number saturates, so a long one stays out of range.
    const auto port = validation::parse_decimal_number(local.substr(colon + 1));
    if (!port || *port > 65535) return std::nullopt;

    std::string_view address = local.substr(0, colon);
    while (!address.empty() && (address.front() == '[' || address.front() == ']')) {
        address.remove_prefix(1);
    }
    while (!address.empty() && (address.back() == '[' || address.back() == ']')) {
        address.remove_suffix(1);
    }
    payloads::NetworkListenerPayload out;
    out.protocol = std::string(fields[0]);
    out.local_address = std::string(address);
    out.port = static_cast<std::uint16_t>(*port);
    if (fields.size() > 6) {
        std::string process(fields[6]);
        for (std::size_t i = 7; i < fields.size(); ++i) {
            process += ' ';
            process += fields[i];
        }
        out.process = std::move(process);
    }
    return out;
}

Result<std::vector<payloads::NetworkListenerPayload>> parse_listeners(std::string_view output) {
    if (!base::is_valid_utf8(output)) return NetworkErrorKind::InvalidOutput;
    std::vector<payloads::NetworkListenerPayload> listeners;
    for (auto line : output_lines(output)) {
        if (auto listener = parse_listener_line(line)) listeners.push_back(std::move(*listener));
    }
    return listeners;
}

}  // namespace quorvane::network
