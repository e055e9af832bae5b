#include "core/api/daemon_context.hpp"

#include <utility>

namespace quorvane::api {

DaemonContext::DaemonContext(config::AgentConfig config_in, system_facts::SystemFacts facts_in,
                             DaemonSetup setup)
    : config(std::move(config_in)),
      facts(std::move(facts_in)),
      credential_store(config.state_directory),
      relay_credential_store(config.state_directory, credential_store.shared_lock()),
      device_id(facts.device_id),
      root_helper_socket_path(std::move(setup.root_helper_socket_path)),
      telemetry_database_path(std::move(setup.telemetry_database_path)),
      start_instant(std::chrono::steady_clock::now()),
      start_time(base::DateTime::now()),
      clock(std::move(setup.clock)),
      pending_pairings(std::make_shared<pairing::PendingPairingTable>()),
      pairing_clock(std::move(setup.pairing_clock)),
      package_jobs(std::make_shared<package_jobs::PackageJobTable>(
          clock, std::move(setup.run_package_action))),
      system_root(std::move(setup.system_root)),
      runner(std::move(setup.runner)),
      operations(std::move(setup.operations)),
      terminal_sessions(std::move(setup.terminal)) {}

}  // namespace quorvane::api
