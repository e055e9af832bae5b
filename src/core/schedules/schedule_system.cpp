/*
 * Builds the ScheduleSystem for the real machine and supplies the account lookup it uses.
 */
#include "core/schedules/schedule_system.hpp"

#include "core/command/process_runner.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorvane::schedules {

bool account_exists(const std::string& name) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small: it doubles, from 4,096 to 1,048,576 bytes in
        // eight steps, and an ERANGE at that size or above counts as no account.
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A name service that cannot answer names no account: cron would skip the file too.
        return error == 0 && found != nullptr;
    }
}

std::shared_ptr<ScheduleSystem> ScheduleSystem::machine() {
    // The cgroup path is looked up once, here; when it is empty, StartedJobs goes by sessions
    // alone.
    return std::make_shared<ScheduleSystem>(std::make_shared<command::ProcessRunner>(), FileRoot{},
                                            CommandBounds{}, account_exists,
                                            own_service_cgroup_procs());
}

}  // namespace quorvane::schedules
