#include "core/system_facts/meminfo_total.hpp"

#include <algorithm>
#include <charconv>

namespace quorvane::system_facts {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::uint64_t kKibibyteLimit = std::uint64_t{1} << 54;
constexpr std::size_t kMaxMeminfoBytes = std::size_t{1} << 20;

// The second field of the line, split at runs of white space.
std::optional<std::string_view> second_field(std::string_view line) {
    for (int index = 0;; ++index) {
        const auto start = line.find_first_not_of(kWhiteSpace);
        if (start == std::string_view::npos) return std::nullopt;
        line.remove_prefix(start);
        const auto end = std::min(line.find_first_of(kWhiteSpace), line.size());
        if (index == 1) return line.substr(0, end);
        line.remove_prefix(end);
    }
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_mem_total_bytes(std::string_view meminfo) {
    while (!meminfo.empty()) {
        const auto end = meminfo.find('\n');
        std::string_view line = meminfo.substr(0, end);
        meminfo = end == std::string_view::npos ? std::string_view{} : meminfo.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("MemTotal:")) continue;
        // Only the first such line counts, whatever it holds.
        const auto field = second_field(line);
        if (!field) return std::nullopt;
        const auto kib = unsigned_decimal(*field);
        if (!kib || *kib >= kKibibyteLimit) return std::nullopt;
        return *kib * 1024;
    }
    return std::nullopt;
}

std::uint64_t inventory_memory_bytes(const SystemRoot& root) {
    const auto text = root.read_small("/proc/meminfo", kMaxMeminfoBytes);
    if (!text) return 1;
    return parse_mem_total_bytes(*text).value_or(1);
}

}  // namespace quorvane::system_facts
