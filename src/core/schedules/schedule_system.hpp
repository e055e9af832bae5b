#pragma once

#include "core/command/runner.hpp"
#include "core/schedules/started_jobs.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvane::schedules {

// The fixed paths the schedules live in, as the system and the listing name them.
inline constexpr std::string_view kSystemCrontab = "/etc/crontab";
inline constexpr std::string_view kCronDirectory = "/etc/cron.d";
inline constexpr std::string_view kSpoolDirectory = "/var/spool/cron";
inline constexpr std::string_view kSpoolCrontabsDirectory = "/var/spool/cron/crontabs";
inline constexpr std::string_view kUnitDirectory = "/etc/systemd/system";
inline constexpr std::string_view kDefinitionDirectory = "/etc/quorvane-linux-agent/schedules";
inline constexpr std::string_view kManagedCronFile = "/etc/cron.d/quorvane-agent";

// Where the fixed paths are opened: "/" on the machine, a temporary directory in tests. The
// names the listing shows and the unit files refer to stay the fixed ones.
class FileRoot {
public:
    FileRoot() = default;
    explicit FileRoot(std::filesystem::path root) : root_(std::move(root)) {}

    // The file-system path of an absolute fixed path.
    std::filesystem::path at(std::string_view absolute) const {
        return root_ / std::filesystem::path(absolute).relative_path();
    }

private:
    std::filesystem::path root_{"/"};
};

// How long each kind of command may run before its process group is killed: a hung system
// manager must not hold a helper connection for good. A task run at once has no limit: it runs
// to its end, however long a backup takes.
struct CommandBounds {
    std::chrono::milliseconds query{60'000};    // the systemctl listings
    std::chrono::milliseconds status{120'000};  // reloads, enables, calendar checks
};

// Whether an account of this name exists. Cron asks the name service, so a per-user crontab of a
// directory account counts and one named after no account (a stray "root.bak") is ignored.
using AccountLookup = std::function<bool(const std::string& name)>;

// The machine's answer: getpwnam_r, through the name service.
bool account_exists(const std::string& name);

// The machine the schedule functions work on: the runner of its tools, the root of its fixed
// paths, the time limits, its accounts, the one lock of cron edits and what runs started. The
// helper holds one for all its connections.
class ScheduleSystem {
public:
    ScheduleSystem(std::shared_ptr<command::Runner> runner, FileRoot root = {},
                   CommandBounds bounds = {}, AccountLookup accounts = account_exists,
                   std::filesystem::path own_cgroup_procs = {})
        : runner_(std::move(runner)),
          root_(std::move(root)),
          bounds_(bounds),
          accounts_(std::move(accounts)),
          started_jobs_(std::move(own_cgroup_procs)) {}
    ScheduleSystem(const ScheduleSystem&) = delete;
    ScheduleSystem& operator=(const ScheduleSystem&) = delete;

    // The machine itself: real programs, the real root.
    static std::shared_ptr<ScheduleSystem> machine();

    command::Runner& runner() const noexcept { return *runner_; }
    const FileRoot& root() const noexcept { return root_; }
    const CommandBounds& bounds() const noexcept { return bounds_; }
    bool has_account(const std::string& name) const { return accounts_(name); }

    // Held from the lookup (or a create's read) of a crontab to the rename of its new content,
    // so two edits never lose each other; never held while a task runs.
    std::unique_lock<std::mutex> lock_cron_edits() { return std::unique_lock(cron_edits_); }

    // What the tasks run at once left running; the helper's idle test asks it.
    StartedJobs& started_jobs() noexcept { return started_jobs_; }

    // Called by a cron edit between the scan that found the entry and the one read of its file
    // that is checked and edited; tests change the file here. Set before any edit runs.
    std::function<void()> before_cron_read{};

private:
    std::shared_ptr<command::Runner> runner_;
    FileRoot root_;
    CommandBounds bounds_;
    AccountLookup accounts_;
    std::mutex cron_edits_;
    StartedJobs started_jobs_;
};

}  // namespace quorvane::schedules
