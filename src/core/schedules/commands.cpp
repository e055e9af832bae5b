#include "core/schedules/commands.hpp"

#include "core/base/unicode.hpp"

#include <sys/stat.h>

#include <utility>

namespace quorvane::schedules {
namespace {

// Output beyond this is read and dropped: a change's output is never looked at.
constexpr std::size_t kStatusOutputCap = 4'096;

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

bool is_regular_file(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
    auto ran = system.runner().run({.tool = tool,
                                    .args = std::move(args),
                                    .timeout = timeout,
                                    .output_cap = kStatusOutputCap,
                                    .environment = command::Environment::Inherit});
    if (!ran) return command_error(ran.error());
    return {};
}

void restore_selinux_context(ScheduleSystem& system, const std::string& path) {
    const auto& info = command::tool_info(command::Tool::Restorecon);
    if (!is_regular_file(info.path) && !is_regular_file(info.fallback)) return;
    static_cast<void>(run_command_status(system, command::Tool::Restorecon, {"-F", path},
                                         system.bounds().status));
}

}  // namespace quorvane::schedules
