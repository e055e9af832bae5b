#include "core/system_facts/bounded_command.hpp"

#include "core/system_facts/text.hpp"

namespace quorvane::system_facts {

std::optional<std::string> run_bounded_command(command::Runner& runner, command::Tool tool,
                                               std::vector<std::string> args) {
    auto invocation = command::daemon_invocation(tool, std::move(args));
    // One byte past the bound is enough to know the output is too long.
    invocation.output_cap = kMaxBoundedOutputBytes + 1;
    auto output = runner.run(invocation);
    if (!output || output->exit_status != 0) return std::nullopt;
    if (output->truncated || output->out.size() > kMaxBoundedOutputBytes) return std::nullopt;
    if (!is_valid_utf8(output->out)) return std::nullopt;
    const auto text = trim_white_space(output->out);
    if (text.empty() || has_control_character(text)) return std::nullopt;
    return std::string(text);
}

}  // namespace quorvane::system_facts
