#include "core/network/commands.hpp"

#include <sys/stat.h>

#include <string_view>

namespace quorvane::network {
namespace {

// Enough of a change's standard error for the failure detail; the rest is dropped.
constexpr std::size_t kControlOutputKept = 64 * 1024;

NetworkError command_error(const command::CommandError& error) {
    using enum command::CommandErrorKind;
    switch (error.kind()) {
    case Failed:
    case TimedOut: return {NetworkErrorKind::CommandFailed, Cause::of(error)};
    case OutputLimit: return {NetworkErrorKind::OutputTooLarge, Cause::of(error)};
    case InvalidArgument:
    case NotFound:
    case Spawn:
    case Io: return {NetworkErrorKind::Io, Cause::of(error)};
    }
    return {NetworkErrorKind::Io, Cause::of(error)};
}

bool is_regular_file(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool tool_installed(command::Tool tool) {
    const auto& info = command::tool_info(tool);
    return is_regular_file(info.path) || is_regular_file(info.fallback);
}

Result<std::string> run_query_command(NetworkSystem& system, command::Tool tool,
                                      std::vector<std::string> args) {
    auto out = system.runner.run({.tool = tool,
                                  .args = std::move(args),
                                  .timeout = system.bounds.query,
                                  .output_cap = kMaxQueryOutput + 1});
    // The runner tests the exit status before anything else, so a failing tool that also
    // printed too much is `CommandFailed`.
    if (!out) return command_error(out.error());
    // One byte past the cap is kept, so a longer output shows without any other stream's say.
    if (out->out.size() > kMaxQueryOutput) return NetworkErrorKind::OutputTooLarge;
    return std::move(out->out);
}

Result<> run_control_command(NetworkSystem& system, command::Tool tool,
                             std::vector<std::string> args) {
    auto out = system.runner.run({.tool = tool,
                                  .args = std::move(args),
                                  .timeout = system.bounds.change,
                                  .output_cap = kControlOutputKept});
    if (!out) return command_error(out.error());
    return {};
}

}  // namespace quorvane::network
