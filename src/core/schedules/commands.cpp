#include "core/schedules/commands.hpp"

#include "core/base/unicode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <utility>

namespace quorvane::schedules {
namespace {

ScheduleError command_error(const command::CommandError& error) {
    using enum command::CommandErrorKind;
    switch (error.kind()) {
    case Failed:
    case TimedOut: return {ScheduleErrorKind::CommandFailed, Cause::of(error)};
    case OutputLimit: return ScheduleErrorKind::OutputTooLarge;
    case InvalidArgument:
    case NotFound:
    case Spawn:
    case Io: return {ScheduleErrorKind::Io, Cause::of(error)};
    }
    return {ScheduleErrorKind::Io, Cause::of(error)};
}

// A passwd line is short; what a lookup prints beyond this is not looked at.
constexpr std::size_t kAccountLineCap = 65'536;

struct StatusRun {
    command::Tool tool;
    std::vector<std::string> args;
    std::optional<std::chrono::milliseconds> timeout;
    bool new_session = false;
    std::function<void(int)> on_start{};
};

// Standard output and error go to the null device, not into pipes: a job the program leaves in
// the background would keep a pipe open, and the wait would last as long as that job.
Result<> run_status(ScheduleSystem& system, StatusRun run) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return os_error(ScheduleErrorKind::Io);
    auto ran = system.runner().run({.tool = run.tool,
                                    .args = std::move(run.args),
                                    .timeout = run.timeout,
                                    .environment = command::Environment::Inherit,
                                    .output_file = null,
                                    .new_session = run.new_session,
                                    .on_start = std::move(run.on_start)});
    ::close(null);
    if (!ran) return command_error(ran.error());
    return {};
}

}  // namespace

Result<std::string> run_command_output(ScheduleSystem& system, command::Tool tool,
                                       std::vector<std::string> args) {
    // One byte over the cap is kept, so that output of exactly the cap is told from more.
    auto ran = system.runner().run({.tool = tool,
                                    .args = std::move(args),
                                    .timeout = system.bounds().query,
                                    .output_cap = kMaxQueryOutput + 1,
                                    .environment = command::Environment::Controlled});
    if (!ran) return command_error(ran.error());
    if (ran->out.size() > kMaxQueryOutput) return ScheduleErrorKind::OutputTooLarge;
    if (!base::is_valid_utf8(ran->out)) return ScheduleErrorKind::InvalidData;
    return std::move(ran->out);
}

Result<> run_command_status(ScheduleSystem& system, command::Tool tool,
                            std::vector<std::string> args, std::chrono::milliseconds timeout) {
    return run_status(system, {.tool = tool, .args = std::move(args), .timeout = timeout});
}

Result<> run_task_now(ScheduleSystem& system, command::Tool tool, std::vector<std::string> args) {
    StartedJobs& jobs = system.started_jobs();
    return run_status(system, {.tool = tool,
                               .args = std::move(args),
                               .timeout = std::nullopt,
                               .new_session = true,
                               .on_start = [&jobs](int pid) { jobs.started_session(pid); }});
}

Result<bool> account_exists(ScheduleSystem& system, std::string_view user) {
    // getent's status for "no such key"; any other failure is a failure of the lookup.
    constexpr int kNotFound = 2;
    auto ran = system.runner().run({.tool = command::Tool::Getent,
                                    .args = {"passwd", "--", std::string(user)},
                                    .timeout = system.bounds().query,
                                    .output_cap = kAccountLineCap,
                                    .success_statuses = {0, kNotFound}});
    if (!ran) return command_error(ran.error());
    return ran->exit_status == 0;
}

Result<> require_account(ScheduleSystem& system, std::string_view user) {
    auto exists = account_exists(system, user);
    if (!exists) return exists.error();
    if (!*exists) return ScheduleErrorKind::Invalid;
    return {};
}

}  // namespace quorvane::schedules
