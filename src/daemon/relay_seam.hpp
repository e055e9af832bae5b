#pragma once

#include "core/api/router.hpp"
#include "core/base/uuid.hpp"
#include "core/config/agent_config.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "daemon/shutdown_flag.hpp"

namespace quorvane::daemon {

// The relay transport as `run` uses it: a client made from the configuration, the device id
// and the relay's router, and the task body that runs relay sessions until the flag is set.
class RelayClient {
public:
    virtual ~RelayClient() = default;
    // Ends some time after the flag has become true; returns nothing.
    virtual boost::asio::awaitable<void> reconnect_loop(ShutdownFlag::Receiver shutdown) = 0;
};

// Cannot fail. The client keeps a WebSocket to the configured relay URL, reconnecting after
// every ending, and serves relayed requests through `router`.
std::shared_ptr<RelayClient> new_relay_client(config::AgentConfig config, base::Uuid device_id,
                                              api::Router router);

}  // namespace quorvane::daemon
