/*
 * Gives the schedule tests a system to work on: a temporary directory as file-system root, a set
 * of known accounts and a runner that sorts calls by tool and first argument. Listings get answers
 * registered beforehand from fixture text, so a test must register them before it lists. Other
 * systemctl calls are recorded and answered without running anything. One mutex covers the
 * recorded calls and the configured failures, since a helper server in the test process may run
 * commands on its own threads.
 */
#include "schedule_support.hpp"

#include "core/schedules/timers.hpp"

#include <sys/stat.h>

#include <fstream>

namespace quorvane::test_support {

namespace {

bool is_listing(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "list-unit-files" || args[0] == "show");
}

}  // namespace

command::Result<command::Output> SystemctlScript::run(const command::Invocation& invocation) {
    if (invocation.tool != command::Tool::Systemctl) return real.run(invocation);
    if (is_listing(invocation.args)) return systemctl.run(invocation);
    std::lock_guard guard(mutex_);
    changes_.push_back(invocation.args);
    // A failure matches on the whole argument list and is not used up by a match; when two name
    // the same arguments, the one added first wins.
    for (const auto& [args, error] : failures_) {
        if (args == invocation.args) return error;
    }
    return command::Output{};
}

void SystemctlScript::fail(std::vector<std::string> args, command::CommandError error) {
    std::lock_guard guard(mutex_);
    failures_.emplace_back(std::move(args), std::move(error));
}

std::vector<std::vector<std::string>> SystemctlScript::systemctl_calls() const {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : systemctl.calls()) calls.push_back(call.args);
    return calls;
}

std::vector<std::vector<std::string>> SystemctlScript::changing_calls() const {
    std::lock_guard guard(mutex_);
    return changes_;
}

void SystemctlScript::answer_listings(const std::string& unit_files_fixture,
                                      const std::string& show_fixture) {
    const std::string unit_files = read_fixture(unit_files_fixture);
    systemctl.on(command::Tool::Systemctl,
                 {"list-unit-files", "--type=timer", "--no-legend", "--no-pager"}, unit_files);
    const auto names = schedules::parse_timer_names(unit_files).names;
    const std::string shown = read_fixture(show_fixture);
    if (!names.empty()) systemctl.on(command::Tool::Systemctl, show_args(names), shown);
    // Each block alone, as `systemctl show` prints one unit.
    std::size_t start = 0;
    while (start < shown.size()) {
        // The block keeps its last newline and the blank line is skipped: in "A\n\nB" the find
        // gives 1, so end is 2, the block is "A\n" and start becomes 3, at the B.
        auto end = shown.find("\n\n", start);
        end = end == std::string::npos ? shown.size() : end + 1;
        const std::string block = shown.substr(start, end - start);
        start = end + 1;
        // The id is found only after a newline, so a block that opens with it is skipped; the 4
        // below is the length of "\nId=".
        const auto id = block.find("\nId=");
        if (id == std::string::npos) continue;
        const auto name_end = block.find('\n', id + 1);
        const std::string name = block.substr(id + 4, name_end - id - 4);
        systemctl.on(command::Tool::Systemctl, schedules::show_one_args(name), block);
    }
}

void SystemctlScript::answer_missing(const std::string& id) {
    std::string shown = read_fixture("schedules/show-missing-timer.txt");
    // The search resumes after the inserted id, so an id that itself contains gone.timer cannot
    // keep the loop running forever.
    for (auto at = shown.find("gone.timer"); at != std::string::npos;
         at = shown.find("gone.timer", at + id.size())) {
        shown.replace(at, std::string_view("gone.timer").size(), id);
    }
    systemctl.on(command::Tool::Systemctl, schedules::show_one_args(id), shown);
}

// The lookup reads accounts at each call, so a test may change the set later. The system is built
// from runner and dir, so it must stay declared after them.
ScheduleRoot::ScheduleRoot(schedules::CommandBounds bounds)
    : system(std::make_shared<schedules::ScheduleSystem>(
          runner, schedules::FileRoot(dir.path()), bounds,
          [this](const std::string& name) { return accounts.contains(name); })) {}

std::filesystem::path ScheduleRoot::at(std::string_view fixed) const {
    return system->root().at(fixed);
}

void ScheduleRoot::write(std::string_view fixed, std::string_view content, mode_t mode) const {
    const auto path = at(fixed);
    std::filesystem::create_directories(path.parent_path());
    write_file(path, std::string(content));
    // Set explicitly after the write, so the process umask has no effect on the final mode.
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

std::string ScheduleRoot::read(std::string_view fixed) const {
    return read_file(at(fixed));
}

mode_t ScheduleRoot::mode(std::string_view fixed) const {
    struct stat st {};
    // lstat examines a link itself, not its target; a missing path gives 0.
    if (::lstat(at(fixed).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

bool ScheduleRoot::exists(std::string_view fixed) const {
    struct stat st {};
    return ::lstat(at(fixed).c_str(), &st) == 0;
}

std::vector<std::string> show_args(const std::vector<std::string>& names) {
    std::vector<std::string> args{"show", "--no-pager", "--all",
                                  std::string(schedules::kShowProperties)};
    args.insert(args.end(), names.begin(), names.end());
    return args;
}

}  // namespace quorvane::test_support
