#pragma once

#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/config/agent_config.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/system_facts/collect.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace quorvane::local_https {

inline constexpr std::string_view kRootHelperSocketPath = "/run/quorvane-linux-agent-root.sock";
inline constexpr const char* kTelemetryDatabaseFileName = "telemetry.sqlite3";

// The daemon's one shared state, built once by `run` and copied to the HTTPS server, the relay's
// router and every request. Copying copies the plain values and shares the tables (pointers),
// so all copies in a process see one store lock, one counter and one set of tables. Nothing in
// it is persisted.
//
// The tables of other areas (pending pairings, replay cache, terminal sessions, uploads, package
// jobs) join here as `std::shared_ptr<LockedTable<...>>` members when their areas exist.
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

    // Cannot fail and touches no file: the store and the database are only named here.
    static AgentState create(config::AgentConfig config, system_facts::SystemFacts facts);

    // The counter after this heartbeat's increment: 1 for the first heartbeat of the process.
    std::uint64_t next_heartbeat_sequence() const noexcept {
        return heartbeat_counter->fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

}  // namespace quorvane::local_https
