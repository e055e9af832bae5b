#pragma once

// The leading fields of a process's /proc/<pid>/stat.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace quorvane::base {

struct ProcStat {
    char state = 0;  // "R", "S", … "Z" for one that ended and waits to be reaped
    pid_t parent = 0;
    pid_t process_group = 0;
    pid_t session = 0;
};

// The state, parent, process group and session of process `pid` (its decimal number); nothing
// when the process is gone or its status cannot be read.
std::optional<ProcStat> read_proc_stat(std::string_view pid);

}  // namespace quorvane::base
