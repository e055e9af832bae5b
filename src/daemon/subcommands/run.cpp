#include "core/api/daemon_context.hpp"
#include "core/base/blocking.hpp"
#include "core/base/log.hpp"
#include "core/command/process_runner.hpp"
#include "core/discovery/mdns_discovery.hpp"
#include "core/files/protection.hpp"
#include "core/identity/device_identity.hpp"
#include "core/system_facts/collect.hpp"

#include <sys/prctl.h>

#include <variant>

#include "daemon/daemon_context.hpp"
#include "daemon/relay_seam.hpp"
#include "daemon/serve.hpp"
#include "daemon/shutdown_flag.hpp"
#include "daemon/shutdown_signal.hpp"
#include "daemon/subcommand.hpp"
#include "daemon/task_handle.hpp"

namespace quorvane::daemon {
namespace {

namespace asio = boost::asio;
using HttpsOutcome = Result<void, local_https::LocalHttpsError>;

asio::awaitable<ProcessResult<system_facts::SystemFacts>> collect_facts(Runtime& runtime,
                                                                        base::Uuid device_id) {
    auto facts = co_await base::on_pool(runtime.blocking_pool(), [device_id] {
        command::ProcessRunner runner;
        return system_facts::collect({runner}, device_id);
    });
    if (!facts) co_return ProcessError::from(facts.error());
    co_return std::move(*facts);
}

// The state directory, which must stand now, and the plan of its ways that the daemon's own file
// work may never take, kept from here on (a mount table that cannot be read refuses each file
// request, not the start).
ProcessResult<> protect_state_directory(api::DaemonContext& state) {
    auto protection = files::Protection::of(state.config.state_directory);
    if (!protection) {
        return ProcessError::with_context("failed to read state directory", protection.error());
    }
    state.file_protection = std::make_shared<mount_plan::PlanKeeper>(state.config.state_directory);
    return {};
}

ServeContext serve_context(Runtime& runtime) {
    ServeContext context;
    context.io = runtime.worker_context().get_executor();
    context.connection_io = runtime.connection_executors();
    context.blocking_pool = &runtime.blocking_pool();
    context.discovery = discovery::mdns_discovery();
    return context;
}

asio::awaitable<ProcessResult<>> run_disabled(const base::Uuid& device_id,
                                              ShutdownSignal& shutdown) {
    const auto& log = log::agent();
    log.info("agent initialized without a network listener",
             log::field("device_id", device_id.to_string()));
    log.warn("local transport is disabled in configuration");
    auto signalled = co_await shutdown.wait();
    if (!signalled) co_return signalled.error();
    log.info("shutdown complete");
    co_return ProcessResult<>{};
}

// The shutdown future of mode `local_only`: the signal, or its failure logged; either way the
// server then stops gracefully.
ShutdownFuture local_only_shutdown(ShutdownSignal shutdown) {
    return [shutdown]() mutable -> asio::awaitable<void> {
        auto signalled = co_await shutdown.wait();
        if (!signalled) {
            log::agent().error("shutdown signal handling failed",
                               log::field("error", signalled.error().message()));
        }
    };
}

asio::awaitable<ProcessResult<>> run_local_only(SubcommandContext& context,
                                                const base::Uuid& device_id,
                                                ShutdownSignal& shutdown) {
    auto facts = co_await collect_facts(context.runtime, device_id);
    if (!facts) co_return facts.error();
    api::DaemonContext& state = build_daemon_context(std::move(context.config), std::move(*facts));
    if (auto protected_state = protect_state_directory(state); !protected_state) {
        co_return protected_state.error();
    }

    auto served =
        co_await serve(state, local_only_shutdown(shutdown), serve_context(context.runtime));
    if (!served) {
        co_return ProcessError::with_context("local HTTPS transport failed", served.error());
    }
    log::agent().info("shutdown complete");
    co_return ProcessResult<>{};
}

asio::awaitable<ProcessResult<>> run_auto(SubcommandContext& context, const base::Uuid& device_id,
                                          ShutdownSignal& shutdown) {
    auto facts = co_await collect_facts(context.runtime, device_id);
    if (!facts) co_return facts.error();
    Runtime& runtime = context.runtime;
    api::DaemonContext& state = build_daemon_context(context.config, std::move(*facts));
    if (auto protected_state = protect_state_directory(state); !protected_state) {
        co_return protected_state.error();
    }

    auto relay = new_relay_client(context.config, device_id,
                                  api::build_router(state, runtime.blocking_pool()));
    auto flag = std::make_unique<ShutdownFlag>();
    auto https_receiver = flag->subscribe();
    auto relay_receiver = flag->subscribe();

    const auto joiner = co_await asio::this_coro::executor;
    auto worker = runtime.worker_context().get_executor();
    auto relay_task = TaskHandle<std::monostate>::spawn(
        worker, joiner,
        [](std::shared_ptr<RelayClient> client,
           ShutdownFlag::Receiver receiver) -> asio::awaitable<std::monostate> {
            co_await client->reconnect_loop(std::move(receiver));
            co_return std::monostate{};
        }(relay, relay_receiver));

    ShutdownFuture https_shutdown = [https_receiver]() -> asio::awaitable<void> {
        co_await https_receiver.wait_for_stop();
    };
    // The task's failure is logged when it happens, not only when the signal comes: the relay
    // keeps the daemon running, and a failed listener would otherwise go unnoticed.
    auto https_task = TaskHandle<HttpsOutcome>::spawn(
        worker, joiner, serve(state, std::move(https_shutdown), serve_context(runtime)),
        [](const TaskOutcome<HttpsOutcome>& outcome) {
            if (const auto* fault = std::get_if<std::string>(&outcome)) {
                log::agent().error("local HTTPS task failed", log::field("error", *fault));
            } else if (const auto& result = std::get<HttpsOutcome>(outcome); !result) {
                log::agent().error("local HTTPS task failed",
                                   log::field("error", result.error().message()));
            }
        });

    auto signalled = co_await shutdown.wait();
    if (!signalled) {
        // The tasks are abandoned; the closed channel stops the HTTPS task.
        flag->close();
        co_return signalled.error();
    }
    flag->set();

    auto https_outcome = co_await https_task.join();
    if (const auto* fault = std::get_if<std::string>(&https_outcome)) {
        co_return ProcessError("local HTTPS task failed", {*fault});
    }
    if (const auto& result = std::get<HttpsOutcome>(https_outcome); !result) {
        co_return ProcessError::from(result.error());
    }
    auto relay_outcome = co_await relay_task.join();
    if (const auto* fault = std::get_if<std::string>(&relay_outcome)) {
        co_return ProcessError("relay task failed", {*fault});
    }
    flag.reset();
    log::agent().info("shutdown complete");
    co_return ProcessResult<>{};
}

}  // namespace

boost::asio::awaitable<ProcessResult<>> run_daemon(SubcommandContext& context) {
    // Registered before anything is announced, so that a stop request sent as soon as the
    // daemon reports itself ready ends it cleanly; a registration failure is still reported
    // only where the wait begins.
    auto shutdown = ShutdownSignal::register_handlers(context.runtime);
    // The daemon holds every client's secret and its keys in memory: no core dumps, and no
    // process of the same account may attach to it or read its memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    keep_freed_memory_for_reuse();

    auto device_id = identity::load_or_create_device_id(context.config.state_directory);
    if (!device_id) {
        co_return ProcessError::with_context("failed to initialize stable device identity",
                                             device_id.error());
    }

    switch (context.config.transport_mode) {
    case config::TransportMode::Disabled: co_return co_await run_disabled(*device_id, shutdown);
    case config::TransportMode::Auto: co_return co_await run_auto(context, *device_id, shutdown);
    case config::TransportMode::LocalOnly:
        co_return co_await run_local_only(context, *device_id, shutdown);
    }
    co_return ProcessResult<>{};
}

}  // namespace quorvane::daemon
