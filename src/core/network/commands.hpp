#pragma once

#include "core/command/runner.hpp"
#include "core/network/network_error.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::network {

// The most a query may print; one byte more is `OutputTooLarge`.
inline constexpr std::size_t kMaxQueryOutput = std::size_t{4} << 20;

// How long a tool may run before its process group is killed and the run fails. A stuck
// firewall-cmd or nmcli would otherwise hold a helper connection, and the helper, for ever.
struct NetworkBounds {
    std::chrono::milliseconds query{30'000};
    std::chrono::milliseconds change{120'000};  // the firewall reload included
};

// Whether the tool's first or fallback path names a regular file (links followed).
bool tool_installed(command::Tool tool);

// What the network operations run against: the runner of the tools, the test for an installed
// tool, the root under which /etc/resolv.conf is read, and the time limits. The helper uses the
// defaults; tests point each at what they made.
struct NetworkSystem {
    command::Runner& runner;
    std::function<bool(command::Tool)> installed = &tool_installed;
    std::filesystem::path root = "/";
    NetworkBounds bounds{};
};

// Runs a query with LANG=C and LC_ALL=C and empty standard input: its standard output, or
// `CommandFailed` (failing status, tested first; time limit), `OutputTooLarge`, `Io` (not started).
Result<std::string> run_query_command(NetworkSystem& system, command::Tool tool,
                                      std::vector<std::string> args);

// Runs a change the same way; its output is dropped.
Result<> run_control_command(NetworkSystem& system, command::Tool tool,
                             std::vector<std::string> args);

}  // namespace quorvane::network
