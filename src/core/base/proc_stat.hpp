#pragma once

// What this process may read of another's /proc/<pid>/ files: they may vanish at any moment.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::base {

struct ProcStat {
    char state = 0;  // "R", "S", … "Z" for one that ended and waits to be reaped
    pid_t parent = 0;
    pid_t process_group = 0;
    pid_t session = 0;
    // When it started, in clock ticks after boot (field 22): with the pid, it names one process,
    // since a pid is handed out again only after its process is gone.
    std::uint64_t start_time = 0;
};

// The text of /proc/<pid>/<name> (`pid` its decimal number, or "self"), at most 64 KiB of it;
// nothing when the process is gone (it may end between the open and the read) or the file
// cannot be read.
std::optional<std::string> read_proc_file(std::string_view pid, std::string_view name);

// The state, parent, process group, session and start time of process `pid` (its decimal
// number); nothing when the process is gone or its status cannot be read.
std::optional<ProcStat> read_proc_stat(std::string_view pid);

// Whether process `pid` is the first process of a PID namespace below this one (its NSpid line
// names more than one pid, the last of them 1).
bool leads_pid_namespace(std::string_view pid);

}  // namespace quorvane::base
