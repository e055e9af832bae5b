#include "core/system_facts/memory.hpp"

#include <charconv>
#include <limits>

namespace quorvane::system_facts {

std::optional<std::uint64_t> parse_mem_total(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemTotal:";
    while (!meminfo.empty()) {
        const auto end = meminfo.find('\n');
        std::string_view line = meminfo.substr(0, end);
        meminfo = end == std::string_view::npos ? std::string_view{} : meminfo.substr(end + 1);
        if (!line.starts_with(kKey)) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::uint64_t kib = 0;
        const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
        if (ec != std::errc{} || rest == line.data()) return std::nullopt;
        if (std::string_view(rest, static_cast<std::size_t>(line.data() + line.size() - rest)) !=
            " kB") {
            return std::nullopt;
        }
        if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

std::uint64_t total_memory_bytes(const SystemRoot& root) {
    auto text = root.read_small(kMeminfoPath, std::size_t{1} << 20);
    if (!text) return 1;
    return parse_mem_total(*text).value_or(1);
}

}  // namespace quorvane::system_facts
