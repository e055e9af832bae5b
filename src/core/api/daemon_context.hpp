#pragma once

#include "core/api/replay_cache.hpp"
#include "core/base/clock.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/command/runner.hpp"
#include "core/config/agent_config.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/files/protection.hpp"
#include "core/files/uploads.hpp"
#include "core/health/health_error.hpp"
#include "core/package_jobs/package_job_table.hpp"
#include "core/pairing/pairing_clock.hpp"
#include "core/pairing/pending_pairing.hpp"
#include "core/payloads/health.hpp"
#include "core/payloads/services.hpp"
#include "core/services/service_error.hpp"
#include "core/system_facts/collect.hpp"
#include "core/system_facts/system_root.hpp"
#include "core/terminal/session_table.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace quorvane::api {

// The daemon's own operations that run programs; a route hands them the context's runner.
// health::collect_sample and services::list_services in the daemon; a test may answer in their
// place.
struct DaemonOperations {
    // Takes one health sample for a device id (blocking).
    std::function<health::Result<payloads::HealthSamplePayload>(command::Runner&,
                                                                const base::Uuid&)>
        collect_health_sample;
    // Lists the service units (blocking).
    std::function<services::Result<payloads::ServicesListingPayload>(command::Runner&)>
        list_services;
};

// What the builder of a context chooses; the rest follows from the configuration and the facts.
struct DaemonSetup {
    std::filesystem::path root_helper_socket_path;
    std::filesystem::path telemetry_database_path;
    // The system's clocks, or a test's.
    std::shared_ptr<const base::Clock> clock;
    std::shared_ptr<const pairing::PairingClock> pairing_clock;
    // Where the inventory reads /proc and the cgroup files.
    system_facts::SystemRoot system_root;
    // Runs the programs of the daemon's own operations.
    std::unique_ptr<command::Runner> runner;
    DaemonOperations operations;
    // The package jobs' way to the root helper.
    package_jobs::RunAction run_package_action;
    // How the daemon's own shells are started.
    terminal::TableSetup terminal;
};

// The daemon's context: one object, built once by `run` and living as long as the process, that
// the HTTPS router, the relay's router and every request see by reference. Its tables lock
// themselves, so the routes change them through the constant context they are given. Nothing in
// it is persisted.
struct DaemonContext {
    DaemonContext(config::AgentConfig config, system_facts::SystemFacts facts, DaemonSetup setup);
    DaemonContext(const DaemonContext&) = delete;
    DaemonContext& operator=(const DaemonContext&) = delete;

    config::AgentConfig config;
    system_facts::SystemFacts facts;
    // Two handles on the one store, sharing its lock.
    credentials::CredentialStore credential_store;
    credentials::CredentialStore relay_credential_store;
    base::Uuid device_id;  // the facts' device id
    std::filesystem::path root_helper_socket_path;
    std::filesystem::path telemetry_database_path;
    std::chrono::steady_clock::time_point start_instant;  // measures uptime
    // The inventory's booted_at; a relayed POST body stamped before it is refused.
    base::DateTime start_time;
    // The heartbeat sequence of the process.
    mutable std::atomic<std::uint64_t> heartbeat_counter{0};
    // Message ids of the last 300 s, for the HTTPS router and the relay's router alike.
    mutable ReplayCache replay_cache;
    // Message ids of relayed POST bodies of the last 300 s (`relay::check_relayed_body`). The
    // relay signs each request it hands the router anew, so the cache above never sees a relayed
    // request twice; this record refuses a body relayed again instead. It is a cache of its own
    // so that a body's id and a signature's id never meet: the local API answers as before.
    mutable ReplayCache relayed_body_ids;
    std::shared_ptr<const base::Clock> clock;
    // The pairings started and not yet confirmed (a waiting confirmation holds on to them too),
    // and the clocks of their waits.
    std::shared_ptr<pairing::PendingPairingTable> pending_pairings;
    std::shared_ptr<const pairing::PairingClock> pairing_clock;
    // The package confirmations and jobs (a running job holds on to them too); its times come
    // from `clock`, and its jobs call the helper through the setup's action.
    std::shared_ptr<package_jobs::PackageJobTable> package_jobs;
    system_facts::SystemRoot system_root;
    std::unique_ptr<command::Runner> runner;
    DaemonOperations operations;
    // The uploads the daemon writes as its own account.
    mutable files::UploadTable uploads;
    // What the daemon's file operations may not reach: the state directory by device and inode,
    // read by `run` once the directory exists. Without it the daemon's file routes do nothing.
    std::optional<files::Protection> file_protection;
    // The shells run as the daemon's account.
    mutable terminal::TerminalSessionTable terminal_sessions;

    // The counter after this heartbeat's increment: 1 for the first heartbeat of the process.
    std::uint64_t next_heartbeat_sequence() const noexcept {
        return heartbeat_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

}  // namespace quorvane::api
