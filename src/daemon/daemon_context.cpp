#include "daemon/daemon_context.hpp"

#include "core/command/process_runner.hpp"
#include "core/health/collect_sample.hpp"
#include "core/root_helper/package_action_call.hpp"
#include "core/services/listing.hpp"

#include <memory>
#include <utility>

namespace quorvane::daemon {

api::DaemonSetup daemon_setup(const std::filesystem::path& state_directory) {
    const std::filesystem::path helper_socket(kRootHelperSocketPath);
    return api::DaemonSetup{
        .root_helper_socket_path = helper_socket,
        .telemetry_database_path = state_directory / kTelemetryDatabaseFileName,
        .clock = base::system_clock(),
        .pairing_clock = pairing::system_pairing_clock(),
        .system_root = system_facts::SystemRoot("/"),
        .runner = std::make_unique<command::ProcessRunner>(),
        .operations = {
            .collect_health_sample =
                [](command::Runner& runner, const base::Uuid& id) {
                    return health::collect_sample(health::SampleSources{.runner = runner}, id);
                },
            .list_services =
                [](command::Runner& runner) { return services::list_services(runner); },
        },
        .run_package_action = root_helper::package_action_call(helper_socket),
        .terminal =
            terminal::TableSetup{.sandbox = terminal::Sandbox{.state_directory = state_directory,
                                                              .root_helper_socket = helper_socket}},
    };
}

api::DaemonContext& build_daemon_context(config::AgentConfig config,
                                         system_facts::SystemFacts facts) {
    api::DaemonSetup setup = daemon_setup(config.state_directory);
    // Never destroyed before the process ends (see the header).
    static std::unique_ptr<api::DaemonContext> context;
    context =
        std::make_unique<api::DaemonContext>(std::move(config), std::move(facts), std::move(setup));
    return *context;
}

}  // namespace quorvane::daemon
