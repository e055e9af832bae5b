#include "daemon/relay_seam.hpp"

namespace quorvane::daemon {
namespace {

class AbsentRelay final : public RelayClient {
public:
    boost::asio::awaitable<void> reconnect_loop(ShutdownFlag::Receiver shutdown) override {
        co_await shutdown.wait_for_stop();
    }
};

}  // namespace

std::shared_ptr<RelayClient> new_relay_client(config::AgentConfig, base::Uuid,
                                              local_https::Router) {
    return std::make_shared<AbsentRelay>();
}

}  // namespace quorvane::daemon
