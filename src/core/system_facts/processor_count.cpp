#include "core/system_facts/processor_count.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <vector>

namespace quorvane::system_facts {
namespace {

constexpr std::size_t kMaxProcFileBytes = std::size_t{4} << 20;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::vector<std::string_view> lines(std::string_view text) {
    auto parts = split(text, '\n');
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

template <class T>
std::optional<T> parse_integer(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digits = field.substr(i + 1, 3);
            if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                                (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::optional<std::uint64_t> min_limit(std::optional<std::uint64_t> a,
                                       std::optional<std::uint64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The cgroup's own directory below its mount, then each parent up to the mount point.
std::vector<std::string> cgroup_directories(const CgroupMount& mount, std::string_view path) {
    std::string_view relative = path;
    const std::string_view root = mount.root;
    if (root != "/" && relative.starts_with(root) &&
        (relative.size() == root.size() || relative[root.size()] == '/')) {
        relative.remove_prefix(root.size());
    } else if (root != "/") {
        // The process lies outside what the mount shows (another cgroup namespace): only the
        // mount's own directory can be read.
        relative = "";
    }
    std::vector<std::string> dirs;
    std::string current = mount.mount_point;
    std::vector<std::string_view> parts;
    for (auto part : split(relative, '/')) {
        if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    }
    dirs.push_back(current);
    for (auto part : parts) {
        current += '/';
        current += part;
        dirs.push_back(current);
    }
    std::ranges::reverse(dirs);
    return dirs;
}

std::optional<std::uint64_t> cgroup_limit(const SystemRoot& root) {
    const auto cgroup = root.read_small("/proc/self/cgroup", kMaxProcFileBytes);
    const auto mountinfo = root.read_small("/proc/self/mountinfo", kMaxProcFileBytes);
    if (!cgroup || !mountinfo) return std::nullopt;
    const auto process = parse_proc_cgroup(*cgroup);
    const auto mounts = parse_mountinfo(*mountinfo);
    std::optional<std::uint64_t> limit;
    if (process.unified && mounts.unified) {
        for (const auto& dir : cgroup_directories(*mounts.unified, *process.unified)) {
            if (auto text = root.read_small(dir + "/cpu.max", 4096)) {
                limit = min_limit(limit, parse_cpu_max(*text));
            }
        }
    }
    if (process.cpu_v1 && mounts.cpu_v1) {
        for (const auto& dir : cgroup_directories(*mounts.cpu_v1, *process.cpu_v1)) {
            auto quota = root.read_small(dir + "/cpu.cfs_quota_us", 4096);
            auto period = root.read_small(dir + "/cpu.cfs_period_us", 4096);
            if (quota && period) limit = min_limit(limit, parse_cfs_quota(*quota, *period));
        }
    }
    return limit;
}

std::optional<std::uint64_t> affinity_count() {
    // Start with room for 1024 processors and grow while the kernel's mask is larger.
    for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (::sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            if (count > 0) return static_cast<std::uint64_t>(count);
            return std::nullopt;
        }
        const int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) break;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<std::uint64_t>(online);
    return std::nullopt;
}

}  // namespace

CgroupMounts parse_mountinfo(std::string_view text) {
    CgroupMounts out;
    for (auto line : lines(text)) {
        const auto fields = split(line, ' ');
        const auto dash = std::ranges::find(fields, std::string_view("-"));
        // At least: id, parent, major:minor, root, mount point, options; then "-", type,
        // source, super options.
        if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 4) {
            continue;
        }
        const auto type = *(dash + 1);
        const auto super_options = *(dash + 3);
        CgroupMount mount{unescape_mount_field(fields[3]), unescape_mount_field(fields[4])};
        if (type == "cgroup2" && !out.unified) {
            out.unified = std::move(mount);
        } else if (type == "cgroup" && !out.cpu_v1) {
            for (auto option : split(super_options, ',')) {
                if (option == "cpu") {
                    out.cpu_v1 = std::move(mount);
                    break;
                }
            }
        }
    }
    return out;
}

std::optional<std::uint64_t> parse_cpu_max(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = parse_integer<std::uint64_t>(text.substr(0, space));
    const auto period = parse_integer<std::uint64_t>(text.substr(space + 1));
    if (!quota || !period || *period == 0) return std::nullopt;
    return std::max<std::uint64_t>(*quota / *period, 1);
}

std::optional<std::uint64_t> parse_cfs_quota(std::string_view quota_us,
                                             std::string_view period_us) {
    while (!quota_us.empty() && quota_us.back() == '\n') quota_us.remove_suffix(1);
    while (!period_us.empty() && period_us.back() == '\n') period_us.remove_suffix(1);
    const auto quota = parse_integer<std::int64_t>(quota_us);
    const auto period = parse_integer<std::int64_t>(period_us);
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(*quota / *period), 1);
}

std::uint32_t logical_processor_count(const SystemRoot& root) {
    auto count = min_limit(affinity_count(), cgroup_limit(root));
    if (!count || *count == 0) return 1;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(*count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace quorvane::system_facts
