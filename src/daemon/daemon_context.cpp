#include "daemon/daemon_context.hpp"

#include "core/command/process_runner.hpp"
#include "core/root_helper/package_action_call.hpp"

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
        .run_package_action = root_helper::package_action_call(helper_socket),
        .terminal =
            terminal::TableSetup{.sandbox = terminal::Sandbox{.state_directory = state_directory,
                                                              .root_helper_socket = helper_socket}},
    };
}

api::DaemonContext& build_daemon_context(config::AgentConfig config,
                                         system_facts::SystemFacts facts) {
    api::DaemonSetup setup = daemon_setup(config.state_directory);
    // Made with `new` and never deleted, so that it lives to the process's end: the blocking pool
    // outlives `run`'s body, and a job still running in the stop's 5 s grace holds the context.
    // A job past the grace is never joined and the process exits under it; a context destroyed
    // at exit would be pulled from under that job. The static pointer keeps it reachable, so a
    // leak check sees it is held on purpose.
    static api::DaemonContext* context = nullptr;
    context = new api::DaemonContext(std::move(config), std::move(facts), std::move(setup));
    return *context;
}

}  // namespace quorvane::daemon
