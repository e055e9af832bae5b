#pragma once

#include "core/api/relayed_body_record.hpp"
#include "core/api/replay_cache.hpp"
#include "core/base/clock.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/command/runner.hpp"
#include "core/config/agent_config.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/files/protection.hpp"
#include "core/files/uploads.hpp"
#include "core/mount_plan/guard.hpp"
#include "core/package_jobs/package_job_table.hpp"
#include "core/pairing/pairing_clock.hpp"
#include "core/pairing/pending_pairing.hpp"
#include "core/system_facts/collect.hpp"
#include "core/system_facts/system_root.hpp"
#include "core/terminal/session_table.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quorvane::api {

// What the builder of a context chooses; the rest follows from the configuration and the facts.
struct DaemonSetup {
    std::filesystem::path root_helper_socket_path;
    std::filesystem::path telemetry_database_path;
    // The system's clocks, or a test's.
    std::shared_ptr<const base::Clock> clock;
    std::shared_ptr<const pairing::PairingClock> pairing_clock;
    // Where the inventory and the health sample read /proc and the cgroup files.
    system_facts::SystemRoot system_root;
    // Runs the programs of the daemon's own operations.
    std::unique_ptr<command::Runner> runner;
    // The package jobs' way to the root helper.
    package_jobs::RunAction run_package_action;
    // How the daemon's own shells are started.
    terminal::TableSetup terminal;
    // The most relayed body ids held at once.
    std::size_t relayed_body_bound = kRelayedBodyBound;
};

// The stores and the records of what was presented lately. The routes see this part as
// constant: each member is a handle that never changes, and what it leads to (the credential
// file, a record of message ids) keeps a lock of its own.
struct DaemonStores {
    DaemonStores(const std::filesystem::path& state_directory,
                 std::filesystem::path telemetry_database, std::size_t relayed_body_bound);

    // Two handles on the one credential file, sharing its lock: the local API's and the relay's.
    credentials::CredentialStore credential_store;
    credentials::CredentialStore relay_credential_store;
    // The telemetry store's SQLite file.
    std::filesystem::path telemetry_database_path;
    // Message ids of the last 300 s, for the HTTPS router and the relay's router alike.
    const std::unique_ptr<ReplayCache> replay_cache = std::make_unique<ReplayCache>();
    // Message ids of relayed POST bodies and the floors of relay-floors.json
    // (`relay::check_relayed_body`). The relay signs each request it hands the router anew, so
    // the cache above never sees a relayed request twice; this record refuses a body relayed
    // again instead. It is a record of its own so that a body's id and a signature's id never
    // meet: the local API answers as before.
    const std::unique_ptr<RelayedBodyRecord> relayed_bodies;
};

// What the requests change: the one part of the context that is not constant to them. Each
// table locks itself (the counter is atomic), so any number of requests use it at once.
struct DaemonTables {
    DaemonTables(std::shared_ptr<const base::Clock> clock,
                 package_jobs::RunAction run_package_action, terminal::TableSetup terminal);
    DaemonTables(const DaemonTables&) = delete;
    DaemonTables& operator=(const DaemonTables&) = delete;

    // The heartbeat sequence of the process.
    std::atomic<std::uint64_t> heartbeat_counter{0};
    // The uploads the daemon writes as its own account.
    files::UploadTable uploads;
    // The shells run as the daemon's account.
    terminal::TerminalSessionTable terminal_sessions;
    // The pairings started and not yet confirmed (a waiting confirmation holds on to them too).
    std::shared_ptr<pairing::PendingPairingTable> pending_pairings;
    // The package confirmations and jobs (a running job holds on to them too); its times come
    // from the context's clock, and its jobs call the helper through the setup's action.
    std::shared_ptr<package_jobs::PackageJobTable> package_jobs;

    // The counter after this heartbeat's increment: 1 for the first heartbeat of the process.
    std::uint64_t next_heartbeat_sequence() noexcept {
        return heartbeat_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

// What the daemon's own work runs with: the programs, the helper, the system files and the
// clocks.
struct DaemonTools {
    // Runs the programs of the daemon's own operations (the health sample's and the service
    // listing's systemctl).
    std::unique_ptr<command::Runner> runner;
    // Where the root helper listens.
    std::filesystem::path root_helper_socket_path;
    // Where the inventory and the health sample read /proc and the cgroup files.
    system_facts::SystemRoot system_root;
    std::shared_ptr<const base::Clock> clock;
    // The clocks of the pairings' waits.
    std::shared_ptr<const pairing::PairingClock> pairing_clock;
};

// The daemon's context: one object, built once by `run` and living as long as the process, that
// the HTTPS router, the relay's router and every request see by constant reference. The tables
// are the part the requests change. The context owns them as an object of their own, made
// non-constant, and reaches them through a reference: a reference member stays what it is in a
// constant context, so the routes change the tables, and nothing else of it, without `mutable`
// or a cast. Nothing in it is persisted but the relay's floors (`relayed_bodies`).
struct DaemonContext {
    DaemonContext(config::AgentConfig config, system_facts::SystemFacts facts, DaemonSetup setup);
    DaemonContext(const DaemonContext&) = delete;
    DaemonContext& operator=(const DaemonContext&) = delete;

private:
    std::unique_ptr<DaemonTables> owned_tables_;

public:
    config::AgentConfig config;
    system_facts::SystemFacts facts;
    base::Uuid device_id;  // the facts' device id
    // Both from the context's clocks at its making.
    std::chrono::steady_clock::time_point start_instant;  // measures uptime
    // The inventory's booted_at; a relayed POST body stamped before it is refused.
    base::DateTime start_time;
    // What the daemon's file operations may not reach: the plan of the state directory's ways,
    // kept current from the mount table, made by `run` once the directory exists. Without it
    // the daemon's file routes do nothing.
    std::shared_ptr<mount_plan::PlanKeeper> file_protection;

    DaemonStores stores;
    DaemonTools tools;
    DaemonTables& tables;
};

}  // namespace quorvane::api
