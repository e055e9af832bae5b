#pragma once

#include "core/command/runner.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvane::system_facts {

// Output longer than this, in bytes before trimming, counts as no answer.
inline constexpr std::size_t kMaxBoundedOutputBytes = 1024;

// One line of a short program the agent runs for its own facts (`uname -r`, `hostname`): found
// through the search path with the daemon's environment unchanged and no time limit. Nothing
// unless it exits with status 0 and prints at most 1024 bytes of UTF-8 that, trimmed, are neither
// empty nor hold a control character (so a second line counts as no answer).
std::optional<std::string> run_bounded_command(command::Runner& runner, command::Tool tool,
                                               std::vector<std::string> args);

}  // namespace quorvane::system_facts
