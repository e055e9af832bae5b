#include "daemon/relay_seam.hpp"

#include "core/relay/relay_client.hpp"

namespace quorvane::daemon {
namespace {

class ConnectedRelay final : public RelayClient {
public:
    explicit ConnectedRelay(std::shared_ptr<relay::RelayClient> client)
        : client_(std::move(client)) {}

    boost::asio::awaitable<void> reconnect_loop(ShutdownFlag::Receiver shutdown) override {
        relay::ShutdownNotice notice{
            [shutdown] { return shutdown.stop_requested(); },
            [shutdown]() -> boost::asio::awaitable<void> { co_await shutdown.wait_for_stop(); }};
        co_await relay::reconnect_loop(client_, std::move(notice));
    }

private:
    std::shared_ptr<relay::RelayClient> client_;
};

}  // namespace

std::shared_ptr<RelayClient> new_relay_client(config::AgentConfig config, base::Uuid device_id,
                                              api::Router router) {
    return std::make_shared<ConnectedRelay>(std::make_shared<relay::RelayClient>(
        relay::new_client(std::move(config), device_id, std::move(router))));
}

}  // namespace quorvane::daemon
