#pragma once

// The cgroups of a process, from the text of /proc/<pid>/cgroup.

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::base {

struct ProcessCgroup {
    std::optional<std::string> unified;     // the cgroup v2 path ("0::<path>")
    std::optional<std::string> cpu_v1;      // the path in the v1 hierarchy of the cpu controller
    std::optional<std::string> systemd_v1;  // the path in the v1 "name=systemd" hierarchy
};
ProcessCgroup parse_proc_cgroup(std::string_view text);

}  // namespace quorvane::base
