#include "core/schedules/started_jobs.hpp"

#include "core/base/proc_cgroup.hpp"
#include "core/base/proc_stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace quorvane::schedules {
namespace {

std::optional<long> number(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The session id of a process, from /proc/<pid>/stat; nothing when the process is gone or has
// ended and waits to be reaped.
std::optional<pid_t> session_of(std::string_view pid) {
    const auto stat = base::read_proc_stat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    return stat->session;
}

// The sessions of `wanted` that some process is a member of.
std::vector<pid_t> occupied_sessions(const std::vector<pid_t>& wanted) {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    // Without /proc nothing can be told: every session counts as occupied.
    if (!proc) return wanted;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name(entry->d_name);
        if (!number(name)) continue;
        const auto session = session_of(name);
        if (session && std::ranges::find(wanted, *session) != wanted.end() &&
            std::ranges::find(found, *session) == found.end()) {
            found.push_back(*session);
        }
    }
    return found;
}

// Whether the cgroup holds a process other than this one; nothing when the file cannot be read.
std::optional<bool> cgroup_holds_others(const std::filesystem::path& procs) {
    std::ifstream file(procs);
    if (!file) return std::nullopt;
    const auto self = static_cast<long>(::getpid());
    std::string line;
    while (std::getline(file, line)) {
        if (const auto pid = number(line); pid && *pid != self) return true;
    }
    if (file.bad()) return std::nullopt;
    return false;
}

bool is_service_path(std::string_view path) {
    if (!path.starts_with('/')) return false;
    const auto last = path.substr(path.rfind('/') + 1);
    return last.size() > std::string_view(".service").size() && last.ends_with(".service");
}

}  // namespace

void StartedJobs::started_session(pid_t session) {
    std::lock_guard guard(mutex_);
    if (std::ranges::find(sessions_, session) == sessions_.end()) sessions_.push_back(session);
}

bool StartedJobs::holds_processes() {
    if (!own_cgroup_procs_.empty()) {
        if (const auto others = cgroup_holds_others(own_cgroup_procs_)) return *others;
    }
    std::lock_guard guard(mutex_);
    if (sessions_.empty()) return false;
    sessions_ = occupied_sessions(sessions_);
    return !sessions_.empty();
}

std::optional<ServiceCgroup> service_cgroup(std::string_view proc_self_cgroup) {
    auto cgroup = base::parse_proc_cgroup(proc_self_cgroup);
    if (cgroup.unified && is_service_path(*cgroup.unified)) {
        return ServiceCgroup{true, std::move(*cgroup.unified)};
    }
    if (cgroup.systemd_v1 && is_service_path(*cgroup.systemd_v1)) {
        return ServiceCgroup{false, std::move(*cgroup.systemd_v1)};
    }
    return std::nullopt;
}

std::filesystem::path own_service_cgroup_procs() {
    std::ifstream file("/proc/self/cgroup");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto cgroup = service_cgroup(text);
    if (!cgroup) return {};
    // The unified hierarchy stands at /sys/fs/cgroup, or at /sys/fs/cgroup/unified beside the
    // v1 hierarchies of a hybrid set-up.
    const std::vector<std::filesystem::path> mounts =
        cgroup->unified
            ? std::vector<std::filesystem::path>{"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}
            : std::vector<std::filesystem::path>{"/sys/fs/cgroup/systemd"};
    const auto relative = std::filesystem::path(cgroup->path).relative_path();
    for (const auto& mount : mounts) {
        auto procs = mount / relative / "cgroup.procs";
        struct stat st {};
        if (::stat(procs.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return procs;
    }
    return {};
}

}  // namespace quorvane::schedules
