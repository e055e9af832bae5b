/*
 * Builds the agent's shared state from its configuration and the collected system facts. Values
 * that several members need are taken first, as locals, and then everything is moved into one
 * aggregate. The tables and the counter are created here behind shared pointers, which is what
 * lets later copies of the state meet in the same objects.
 */
#include "core/api/agent_state.hpp"

#include "core/command/process_runner.hpp"
#include "core/health/collect_sample.hpp"
#include "core/root_helper/package_action_call.hpp"
#include "core/services/listing.hpp"

namespace quorvane::api {

AgentState AgentState::create(config::AgentConfig config, system_facts::SystemFacts facts) {
    // A copy, not a reference: `config` is moved into the result before the later initialisers
    // read the directory.
    const std::filesystem::path directory = config.state_directory;
    credentials::CredentialStore store(directory);
    // The second store takes the lock of the first while `store` is still whole; it is moved from
    // below.
    credentials::CredentialStore relay_store(directory, store.shared_lock());
    const auto device_id = facts.device_id;
    const auto start_instant = std::chrono::steady_clock::now();
    const auto start_time = base::DateTime::now();
    const std::filesystem::path helper_socket(kRootHelperSocketPath);
    auto clock = base::system_clock();
    // The table gets its own copy of the clock pointer, so jobs and state read one clock even
    // after `clock` is moved into the result.
    auto package_jobs = std::make_shared<package_jobs::PackageJobTable>(
        clock, root_helper::package_action_call(helper_socket));
    return AgentState{
        .config = std::move(config),
        .facts = std::move(facts),
        .credential_store = std::move(store),
        .relay_credential_store = std::move(relay_store),
        .device_id = device_id,
        .root_helper_socket_path = helper_socket,
        .telemetry_database_path = directory / kTelemetryDatabaseFileName,
        .start_instant = start_instant,
        .heartbeat_counter = std::make_shared<std::atomic<std::uint64_t>>(0),
        .start_time = start_time,
        .replay_cache = std::make_shared<ReplayCache>(),
        .clock = std::move(clock),
        .pending_pairings = std::make_shared<pairing::PendingPairingTable>(),
        .pairing_clock = pairing::system_pairing_clock(),
        .package_jobs = std::move(package_jobs),
        .system_root = system_facts::SystemRoot("/"),
        .collect_health_sample = [](const base::Uuid& id) { return health::collect_sample(id); },
        .list_services =
            [] {
                // A runner made for each call leaves the callable without state, so copies of it
                // share nothing.
                command::ProcessRunner runner;
                return services::list_services(runner);
            },
        .uploads = std::make_shared<files::UploadTable>(),
        .file_protection = std::nullopt,
        .terminal_sessions = std::make_shared<terminal::TerminalSessionTable>(terminal::TableSetup{
            .sandbox = terminal::Sandbox{.state_directory = directory,
                                         .root_helper_socket = kRootHelperSocketPath}}),
    };
}

}  // namespace quorvane::api
