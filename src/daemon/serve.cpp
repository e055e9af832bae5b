#include "daemon/serve.hpp"

#include "core/api/router.hpp"
#include "core/base/blocking.hpp"
#include "core/base/coroutine_definitions.hpp"
#include "core/base/log.hpp"
#include "core/identity/tls_identity.hpp"
#include "core/local_https/tls_context.hpp"
#include "core/telemetry_store/sampler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace quorvane::daemon {
namespace {

namespace asio = boost::asio;
using local_https::HttpsServer;
using local_https::LocalHttpsError;
using local_https::LocalHttpsErrorKind;
using local_https::ServerHandle;

const log::Target& target() {
    static const log::Target t{log::core_target("local_https")};
    return t;
}

}  // namespace

std::string endpoint_text(const asio::ip::tcp::endpoint& address) {
    if (address.address().is_v6()) {
        return fmt::format("[{}]:{}", address.address().to_string(), address.port());
    }
    return fmt::format("{}:{}", address.address().to_string(), address.port());
}

void log_listening(const asio::ip::tcp::endpoint& address) {
    target().info("local HTTPS transport listening", log::field("address", endpoint_text(address)));
}

asio::awaitable<void> watch_shutdown(ShutdownFuture shutdown,
                                     std::shared_ptr<ServerHandle> handle) {
    co_await shutdown();
    handle->request_graceful_shutdown(kShutdownGrace);
}

QUORVANE_BEGIN_COROUTINE_DEFINITIONS
asio::awaitable<Result<void, LocalHttpsError>> serve(const api::DaemonContext& state,
                                                     ShutdownFuture shutdown,
                                                     ServeContext context) {
    using enum LocalHttpsErrorKind;
    const config::AgentConfig& config = state.config;
    asio::thread_pool& pool = *context.blocking_pool;

    telemetry_store::start_telemetry_sampler(context.io, pool, state.stores.telemetry_database_path,
                                             state.device_id, context.sample_period);

    const std::string host_name = state.facts.hostname;
    const std::filesystem::path state_directory = state.config.state_directory;
    auto identity = co_await base::on_pool(
        pool, [&] { return identity::load_or_create_tls_identity(state_directory, host_name); });
    if (!identity) co_return LocalHttpsError{Security, Cause::of(identity.error())};

    auto tls = co_await base::on_pool(pool, [&] {
        return local_https::build_server_tls_context(identity->certificate_path,
                                                     identity->private_key_path);
    });
    if (!tls) co_return LocalHttpsError{LoadTls, tls.error()};

    auto advertisement = context.discovery->start_advertisement(discovery::AdvertisedService{
        .host_name = host_name,
        .device_id = state.device_id,
        .port = config.port,
        .certificate_sha256 = identity->certificate_sha256,
    });
    if (!advertisement) co_return LocalHttpsError{Discovery, advertisement.error()};

    auto router = std::make_shared<const api::Router>(api::build_router(state, pool));
    const asio::ip::tcp::endpoint address(config.bind_address, config.port);
    auto handle = std::make_shared<ServerHandle>();
    asio::co_spawn(context.io, watch_shutdown(std::move(shutdown), handle), asio::detached);
    log_listening(address);

    std::optional<Cause> failure;
    auto server = HttpsServer::bind(context.io, address, std::move(*tls), std::move(router), handle,
                                    context.limits, std::move(context.connection_io));
    if (server) {
        co_await asio::co_spawn(context.io, (*server)->run(), asio::use_awaitable);
    } else {
        failure = server.error();
    }
    (*advertisement)->stop();
    if (failure) co_return LocalHttpsError{Serve, std::move(*failure)};
    co_return Result<void, LocalHttpsError>{};
}
QUORVANE_END_COROUTINE_DEFINITIONS

}  // namespace quorvane::daemon
