#pragma once

#include "core/command/process_runner.hpp"
#include "core/schedules/schedule_system.hpp"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::test_support {

// systemctl from a script (no system manager runs here); every other tool runs for real. The
// listings answer what `systemctl` scripts; a changing call (anything else) is recorded and
// succeeds unless `fail` names it.
class SystemctlScript final : public command::Runner {
public:
    command::Result<command::Output> run(const command::Invocation& invocation) override;

    // The argument lists of the listings systemctl received, in order.
    std::vector<std::vector<std::string>> systemctl_calls() const;
    // The calls that change the manager's state, in order.
    std::vector<std::vector<std::string>> changing_calls() const;
    // Answers the two listings from the fixtures of this directory, and the lookup of each
    // timer of the show fixture by its id.
    void answer_listings(const std::string& unit_files_fixture = "schedules/list-unit-files.txt",
                         const std::string& show_fixture = "schedules/show-timers.txt");
    // Answers the lookup of `id` as the manager shows a unit it has no file for.
    void answer_missing(const std::string& id);
    // The changing call with these arguments fails with `error`.
    void fail(std::vector<std::string> args, command::CommandError error);

    FakeRunner systemctl;
    command::ProcessRunner real;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> changes_;
    std::vector<std::pair<std::vector<std::string>, command::CommandError>> failures_;
};

// A temporary file-system root for the schedule functions, with its scripted systemctl.
class ScheduleRoot {
public:
    explicit ScheduleRoot(schedules::CommandBounds bounds = {});

    // The file-system path of a fixed path.
    std::filesystem::path at(std::string_view fixed) const;
    // Writes a file at a fixed path (parents made) with exactly this mode.
    void write(std::string_view fixed, std::string_view content, mode_t mode = 0644) const;
    std::string read(std::string_view fixed) const;
    mode_t mode(std::string_view fixed) const;
    bool exists(std::string_view fixed) const;

    TempDir dir;
    std::shared_ptr<SystemctlScript> runner = std::make_shared<SystemctlScript>();
    // The accounts the system knows; per-user crontabs named otherwise are strays.
    std::set<std::string> accounts{"root", "alice", "bob", "carol", "First.Last"};
    std::shared_ptr<schedules::ScheduleSystem> system;
};

// The arguments of `systemctl show` for these names, as the listing sends them.
std::vector<std::string> show_args(const std::vector<std::string>& names);

}  // namespace quorvane::test_support
