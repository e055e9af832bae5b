#pragma once

// The relay task: the client record the daemon builds once, one session over one connection
// (authentication, registration, relayed requests), and the loop that runs session after
// session with a pause between them until shutdown.

#include "core/api/router.hpp"
#include "core/base/uuid.hpp"
#include "core/config/agent_config.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/relay/relay_connection.hpp"
#include "core/relay/relay_error.hpp"
#include "core/relay/replay_guard.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::relay {

inline constexpr std::chrono::milliseconds kReconnectDelay{3'000};
inline constexpr std::chrono::milliseconds kSessionLifetime{3'000'000};

// What the daemon's shutdown flag offers the relay task: its current value, and a wait that
// completes once it is (or becomes) set or its sender is gone.
struct ShutdownNotice {
    std::function<bool()> stop_requested;
    std::function<boost::asio::awaitable<void>()> wait_for_stop;
};

struct RelayOptions {
    std::chrono::milliseconds reconnect_delay = kReconnectDelay;
    std::chrono::milliseconds session_lifetime = kSessionLifetime;
    // PEM roots to trust instead of the compiled-in ones (tests).
    std::vector<std::string> trust_anchors;
};

// The replay guard the daemon's relay client uses: one for the whole process.
std::shared_ptr<RelayReplayGuard> process_replay_guard();

class RelayClient {
public:
    // Cannot fail. The credential store handle gets a lock of its own.
    RelayClient(config::AgentConfig config, base::Uuid device_id, api::Router router,
                std::shared_ptr<RelayReplayGuard> guard = process_replay_guard(),
                RelayOptions options = {});

    const config::AgentConfig& config() const noexcept { return config_; }
    const credentials::CredentialStore& store() const noexcept { return store_; }
    const api::Router& router() const noexcept { return router_; }
    const base::Uuid& device_id() const noexcept { return device_id_; }
    RelayReplayGuard& replay_guard() const noexcept { return *guard_; }
    const RelayOptions& options() const noexcept { return options_; }

    // The relay TLS context: built on the first call, then the same one for every session. A
    // build that fails is tried again on the next call.
    Result<std::shared_ptr<boost::asio::ssl::context>> tls_context() const;

private:
    struct TlsCache {
        std::mutex mutex;
        std::shared_ptr<boost::asio::ssl::context> context;
    };

    config::AgentConfig config_;
    credentials::CredentialStore store_;
    api::Router router_;
    base::Uuid device_id_;
    std::shared_ptr<RelayReplayGuard> guard_;
    RelayOptions options_;
    // Shared by copies of the client, which have the same options.
    std::shared_ptr<TlsCache> tls_ = std::make_shared<TlsCache>();
};

RelayClient new_client(config::AgentConfig config, base::Uuid device_id, api::Router router);

// The shutdown notice as the relay task watches it: a flag plus a wake-up for waiters, on the
// task's executor. Waits started after the stop return at once.
class StopEvent {
public:
    explicit StopEvent(boost::asio::any_io_executor executor);
    bool stopped() const noexcept { return stopped_; }
    void stop();
    boost::asio::awaitable<void> wait();

private:
    bool stopped_ = false;
    boost::asio::steady_timer wake_;
};

// Handles one "encrypted" frame: opens and checks it, refuses a POST whose body is stale or was
// relayed already (`check_relayed_body`), else runs it through the router once, and sends the
// sealed answers in order. An error means nothing, or not every answer, was sent.
boost::asio::awaitable<Result<void>> handle_encrypted_request(
    const RelayClient& client, const RelayMessage& message, std::string_view own_device_id,
    std::string_view session_token, RelayConnection& connection, RelayReplayGuard& guard);

// One connection from start to end. Success: the relay closed it, the stream ended, the session
// lifetime ran out or shutdown came. Must run on a single-threaded executor or a strand.
boost::asio::awaitable<Result<void>> run_session(const RelayClient& client, StopEvent& stop);

// Sessions one after another, `reconnect_delay` apart, until shutdown. Never fails.
boost::asio::awaitable<void> reconnect_loop(std::shared_ptr<RelayClient> client,
                                            ShutdownNotice notice);

}  // namespace quorvane::relay
