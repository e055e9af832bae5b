#pragma once

#include "core/api/replay_cache.hpp"
#include "core/base/clock.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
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
#include <string_view>

namespace quorvane::api {

inline constexpr std::string_view kRootHelperSocketPath = "/run/quorvane-linux-agent-root.sock";
inline constexpr const char* kTelemetryDatabaseFileName = "telemetry.sqlite3";

// The daemon's one shared state, built once by `run` and copied to the HTTPS server, the relay's
// router and every request. Copying copies the plain values and shares the tables (pointers:
// the replay cache, pending pairings, package jobs, uploads and terminal sessions), so all copies
// in a process see one store lock, one counter and one set of tables. Nothing in it is persisted.
struct AgentState {
    config::AgentConfig config;                                     // copied
    system_facts::SystemFacts facts;                                // copied
    credentials::CredentialStore credential_store;                  // the store lock is shared
    credentials::CredentialStore relay_credential_store;            // same directory, same lock
    base::Uuid device_id;                                           // copied from the facts
    std::filesystem::path root_helper_socket_path;                  // copied
    std::filesystem::path telemetry_database_path;                  // copied
    std::chrono::steady_clock::time_point start_instant;            // copied: measures uptime
    std::shared_ptr<std::atomic<std::uint64_t>> heartbeat_counter;  // shared
    base::DateTime start_time;  // copied: the inventory's booted_at
    // Message ids of the last 300 s, shared by the HTTPS router and the relay's router.
    std::shared_ptr<ReplayCache> replay_cache;  // shared
    std::shared_ptr<const base::Clock> clock;   // shared: the system's clocks, or a test's
    // The pairings started and not yet confirmed, and the clocks of their waits.
    std::shared_ptr<pairing::PendingPairingTable> pending_pairings;  // shared
    std::shared_ptr<const pairing::PairingClock> pairing_clock;      // shared
    // The package confirmations and jobs; its times come from `clock`, and its jobs call the
    // helper at the socket it was built with (in the daemon, `root_helper_socket_path`).
    std::shared_ptr<package_jobs::PackageJobTable> package_jobs;  // shared
    // Where the inventory reads /proc and the cgroup files: "/" in the daemon.
    system_facts::SystemRoot system_root;  // copied
    // Takes one health sample for a device id (blocking): health::collect_sample in the daemon.
    std::function<health::Result<payloads::HealthSamplePayload>(const base::Uuid&)>
        collect_health_sample;  // copied
    // Lists the service units (blocking): services::list_services with the real systemctl in
    // the daemon.
    std::function<services::Result<payloads::ServicesListingPayload>()> list_services;  // copied

    // The uploads the daemon writes as its own account.
    std::shared_ptr<files::UploadTable> uploads;  // shared
    // What the daemon's file operations may not reach: the state directory by device and inode,
    // read by `run` once the directory exists. Without it the daemon's file routes do nothing.
    std::optional<files::Protection> file_protection;  // copied
    // The shells run as the daemon's account, each inside a sandbox that hides the state
    // directory and the helper's socket.
    std::shared_ptr<terminal::TerminalSessionTable> terminal_sessions;  // shared

    // Cannot fail and touches no file: the store and the database are only named here.
    static AgentState create(config::AgentConfig config, system_facts::SystemFacts facts);

    // The counter after this heartbeat's increment: 1 for the first heartbeat of the process.
    std::uint64_t next_heartbeat_sequence() const noexcept {
        return heartbeat_counter->fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

}  // namespace quorvane::api
