/*
 * Assembles the daemon's context: its tables, its stores and its tools. The constructors hold no
 * logic beyond moving the setup's parts into place, but the order in which members are declared
 * matters, because later members are built from earlier ones.
 */
#include "core/api/daemon_context.hpp"

#include <utility>

namespace quorvane::api {

// `credential_store` has to be declared before `relay_credential_store`, which takes its lock.
DaemonStores::DaemonStores(const std::filesystem::path& state_directory,
                           std::filesystem::path telemetry_database, std::size_t relayed_body_bound)
    : credential_store(state_directory),
      relay_credential_store(state_directory, credential_store.shared_lock()),
      telemetry_database_path(std::move(telemetry_database)),
      relayed_bodies(std::make_unique<RelayedBodyRecord>(state_directory, relayed_body_bound)) {}

DaemonTables::DaemonTables(std::shared_ptr<const base::Clock> clock,
                           package_jobs::RunAction run_package_action,
                           terminal::TableSetup terminal)
    : terminal_sessions(std::move(terminal)),
      pending_pairings(std::make_shared<pairing::PendingPairingTable>()),
      package_jobs(std::make_shared<package_jobs::PackageJobTable>(
          std::move(clock), std::move(run_package_action))) {}

// Members are initialised in declaration order, whatever order is written here. `owned_tables_`
// comes first, so `tables` can refer to it. `device_id` and `stores` read the members `facts` and
// `config`, as the parameters have been moved from by then. The setup's clock must not be null: it
// is copied for the tables, read for both start times, and moved only into `tools`.
DaemonContext::DaemonContext(config::AgentConfig config_in, system_facts::SystemFacts facts_in,
                             DaemonSetup setup)
    : owned_tables_(std::make_unique<DaemonTables>(setup.clock, std::move(setup.run_package_action),
                                                   std::move(setup.terminal))),
      config(std::move(config_in)),
      facts(std::move(facts_in)),
      device_id(facts.device_id),
      start_instant(setup.clock->steady_now()),
      start_time(setup.clock->utc_now()),
      stores(config.state_directory, std::move(setup.telemetry_database_path),
             setup.relayed_body_bound),
      tools{.runner = std::move(setup.runner),
            .root_helper_socket_path = std::move(setup.root_helper_socket_path),
            .system_root = std::move(setup.system_root),
            .clock = std::move(setup.clock),
            .pairing_clock = std::move(setup.pairing_clock)},
      tables(*owned_tables_) {}

}  // namespace quorvane::api
