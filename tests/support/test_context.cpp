#include "support/test_context.hpp"

#include <utility>

#include "daemon/daemon_context.hpp"

namespace quorvane::test_support {

std::unique_ptr<api::DaemonContext> daemon_context(
    config::AgentConfig config, system_facts::SystemFacts facts,
    const std::function<void(api::DaemonSetup&)>& adjust) {
    api::DaemonSetup setup = daemon::daemon_setup(config.state_directory);
    if (adjust) adjust(setup);
    return std::make_unique<api::DaemonContext>(std::move(config), std::move(facts),
                                                std::move(setup));
}

}  // namespace quorvane::test_support
