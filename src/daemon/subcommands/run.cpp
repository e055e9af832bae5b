#include "core/base/log.hpp"
#include "core/identity/device_identity.hpp"

#include "daemon/shutdown_signal.hpp"
#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

boost::asio::awaitable<ProcessResult<>> run_daemon(SubcommandContext& context) {
    // Registered before anything is announced, so that a stop request sent as soon as the
    // daemon reports itself ready ends it cleanly; a registration failure is still reported
    // only where the wait begins.
    auto shutdown = ShutdownSignal::register_handlers(context.runtime);

    auto device_id = identity::load_or_create_device_id(context.config.state_directory);
    if (!device_id) {
        co_return ProcessError::with_context("failed to initialize stable device identity",
                                             device_id.error());
    }

    switch (context.config.transport_mode) {
    case config::TransportMode::Disabled: break;
    case config::TransportMode::Auto:
    case config::TransportMode::LocalOnly: co_return not_available(CommandKind::Run);
    }

    const auto& log = log::agent();
    log.info("agent initialized without a network listener",
             log::field("device_id", device_id->to_string()));
    log.warn("local transport is disabled in configuration");
    auto signalled = co_await shutdown.wait();
    if (!signalled) co_return signalled.error();
    log.info("shutdown complete");
    co_return ProcessResult<>{};
}

}  // namespace quorvane::daemon
