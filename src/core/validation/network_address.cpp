#include "core/validation/network_address.hpp"

#include "core/validation/character_classes.hpp"

#include <limits>

namespace quorvane::validation {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One dotted-quad number: 1 to 3 digits, no leading zero unless it is the number 0.
std::optional<std::uint8_t> parse_octet(std::string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// One IPv6 group: 1 to 4 hexadecimal digits.
std::optional<std::uint16_t> parse_group(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        int digit = hex_value(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// The groups of one side of a "::" (or of the whole address without one), written into `out`
// starting at `count`. Only the last piece of the address may be a dotted IPv4 tail, and only
// when `tail_allowed` says this side ends the address. Returns false on any malformed piece or
// when more than eight groups result.
bool parse_groups(std::string_view text, bool tail_allowed, std::array<std::uint16_t, 8>& out,
                  std::size_t& count) {
    if (text.empty()) return true;
    while (true) {
        auto colon = text.find(':');
        auto piece = text.substr(0, colon);
        bool last = colon == std::string_view::npos;
        if (last && tail_allowed && piece.find('.') != std::string_view::npos) {
            auto v4 = parse_ipv4_address(piece);
            if (!v4 || count + 2 > out.size()) return false;
            out[count++] = static_cast<std::uint16_t>(v4->bytes[0] << 8 | v4->bytes[1]);
            out[count++] = static_cast<std::uint16_t>(v4->bytes[2] << 8 | v4->bytes[3]);
            return true;
        }
        auto group = parse_group(piece);
        if (!group || count == out.size()) return false;
        out[count++] = *group;
        if (last) return true;
        text.remove_prefix(colon + 1);
    }
}

}  // namespace

std::optional<IpAddress> parse_ipv4_address(std::string_view text) {
    IpAddress address;
    address.family = IpFamily::V4;
    for (std::size_t i = 0; i < 4; ++i) {
        auto dot = text.find('.');
        bool last = i == 3;
        // Exactly three dots: the fourth number must end the text, the others end at a dot.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto octet = parse_octet(text.substr(0, dot));
        if (!octet) return std::nullopt;
        address.bytes[i] = *octet;
        if (!last) text.remove_prefix(dot + 1);
    }
    return address;
}

std::optional<IpAddress> parse_ipv6_address(std::string_view text) {
    std::array<std::uint16_t, 8> head{};
    std::array<std::uint16_t, 8> tail{};
    std::size_t head_count = 0;
    std::size_t tail_count = 0;
    auto gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!parse_groups(text, true, head, head_count) || head_count != 8) return std::nullopt;
    } else {
        auto before = text.substr(0, gap);
        auto after = text.substr(gap + 2);
        // A second "::", or a ":::" run, leaves an empty group on one side and fails there.
        if (!parse_groups(before, false, head, head_count)) return std::nullopt;
        if (!parse_groups(after, true, tail, tail_count)) return std::nullopt;
        // The gap stands for at least one zero group.
        if (head_count + tail_count > 7) return std::nullopt;
    }
    IpAddress address;
    address.family = IpFamily::V6;
    std::array<std::uint16_t, 8> groups{};
    for (std::size_t i = 0; i < head_count; ++i) groups[i] = head[i];
    for (std::size_t i = 0; i < tail_count; ++i) groups[8 - tail_count + i] = tail[i];
    for (std::size_t i = 0; i < 8; ++i) {
        address.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        address.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
    }
    return address;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return parse_ipv6_address(text);
    return parse_ipv4_address(text);
}

std::optional<std::uint32_t> parse_decimal_number(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kCeiling = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > kCeiling) value = kCeiling;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace quorvane::validation
