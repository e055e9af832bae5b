#pragma once

#include "core/api/daemon_context.hpp"
#include "core/config/agent_config.hpp"
#include "core/system_facts/collect.hpp"

#include <filesystem>
#include <string_view>

namespace quorvane::daemon {

inline constexpr std::string_view kRootHelperSocketPath = "/run/quorvane-linux-agent-root.sock";
inline constexpr const char* kTelemetryDatabaseFileName = "telemetry.sqlite3";

// What the daemon's context holds besides the configuration and the facts: the root helper at
// its socket, the telemetry database in `state_directory`, the system's clocks and /proc, the
// programs run as child processes, and the daemon's shells sandboxed away from the state
// directory and the helper's socket.
api::DaemonSetup daemon_setup(const std::filesystem::path& state_directory);

// The daemon's context, set up by `daemon_setup` for the configuration's state directory. Cannot
// fail and touches no file: the store and the database are only named here. Built once per
// process; it is never destroyed, since handlers the server leaves running, an abandoned relay
// task and blocking jobs still running at the stop use it to their end.
api::DaemonContext& build_daemon_context(config::AgentConfig config,
                                         system_facts::SystemFacts facts);

}  // namespace quorvane::daemon
