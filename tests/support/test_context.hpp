#pragma once

#include "core/api/daemon_context.hpp"
#include "core/config/agent_config.hpp"
#include "core/system_facts/collect.hpp"

#include <functional>
#include <memory>

namespace quorvane::test_support {

// A context set up as the daemon's is (`daemon::daemon_setup`): the root helper at its usual
// socket, the telemetry database in the state directory, the system's clocks and /proc, and the
// programs run as child processes. Tests change its members afterwards, and what is fixed at
// construction (the tables' setup) through `adjust`.
std::unique_ptr<api::DaemonContext> daemon_context(
    config::AgentConfig config, system_facts::SystemFacts facts,
    const std::function<void(api::DaemonSetup&)>& adjust = {});

}  // namespace quorvane::test_support
