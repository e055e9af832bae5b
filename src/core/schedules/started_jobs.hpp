#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::schedules {

// The processes that tasks run at once leave behind: a command may start a background job
// (`nohup backup &`) and return at once. While any of them runs, the helper must not end on its
// own, since its unit's stop would kill them. Stopping the unit still does.
class StartedJobs {
public:
    // `own_cgroup_procs`: the `cgroup.procs` file of the cgroup the helper runs in when that is
    // a service's own (everything in it was started by the helper); empty when there is none,
    // and then the sessions the runs were started in are looked at.
    explicit StartedJobs(std::filesystem::path own_cgroup_procs = {})
        : own_cgroup_procs_(std::move(own_cgroup_procs)) {}
    StartedJobs(const StartedJobs&) = delete;
    StartedJobs& operator=(const StartedJobs&) = delete;

    // A run has started as the leader of this session.
    void started_session(pid_t session);

    // Whether anything the runs started still runs: another process than this one in the own
    // cgroup, or else a member of a recorded session. Sessions found empty are forgotten.
    bool holds_processes();

private:
    std::filesystem::path own_cgroup_procs_;
    std::mutex mutex_;
    std::vector<pid_t> sessions_;
};

// The path of this process's cgroup when it is a service's own, from the text of
// /proc/self/cgroup: the unified hierarchy's ("0::") path, else that of the "name=systemd"
// hierarchy, when its last component ends in ".service". Nothing otherwise.
struct ServiceCgroup {
    bool unified = false;  // cgroup v2; false: the v1 "name=systemd" hierarchy
    std::string path;      // as /proc/self/cgroup gives it, beginning with "/"
};
std::optional<ServiceCgroup> service_cgroup(std::string_view proc_self_cgroup);

// The `cgroup.procs` file of this process's service cgroup, or an empty path.
std::filesystem::path own_service_cgroup_procs();

}  // namespace quorvane::schedules
