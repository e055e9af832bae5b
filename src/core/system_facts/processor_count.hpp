#pragma once

#include "core/base/proc_cgroup.hpp"
#include "core/system_facts/system_root.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::system_facts {

// The cgroup of this process, from /proc/self/cgroup.
using base::parse_proc_cgroup;
using base::ProcessCgroup;

// Where a cgroup hierarchy is mounted, from /proc/self/mountinfo.
struct CgroupMount {
    std::string root;         // the cgroup path that the mount point shows
    std::string mount_point;  // octal escapes (\040 for a space) decoded
};
struct CgroupMounts {
    std::optional<CgroupMount> unified;  // the cgroup2 file system
    std::optional<CgroupMount> cpu_v1;   // the v1 file system carrying the cpu controller
};
CgroupMounts parse_mountinfo(std::string_view text);

// Whole processors a cgroup v2 `cpu.max` text allows (quota divided by period, at least 1);
// nothing for "max" or malformed text.
std::optional<std::uint64_t> parse_cpu_max(std::string_view text);

// The same for the v1 pair `cpu.cfs_quota_us` and `cpu.cfs_period_us` (a quota of -1 means none).
std::optional<std::uint64_t> parse_cfs_quota(std::string_view quota_us, std::string_view period_us);

// The number of processors this process may run on: its CPU affinity, lowered to the CPU limit
// of its cgroup and every ancestor cgroup; 1 when it cannot be determined. The cgroup files are
// read below `root`.
std::uint32_t logical_processor_count(const SystemRoot& root);

}  // namespace quorvane::system_facts
