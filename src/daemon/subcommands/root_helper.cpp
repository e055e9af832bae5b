#include "core/command/process_runner.hpp"
#include "core/root_helper_server/server.hpp"

#include "daemon/runtime.hpp"
#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

// The privileged helper: no value of the agent's configuration is used. Ok is the idle exit.
boost::asio::awaitable<ProcessResult<>> run_root_helper(SubcommandContext& /*context*/) {
    keep_freed_memory_for_reuse();
    command::ProcessRunner runner;
    auto served = co_await root_helper_server::run_server(runner);
    if (!served) co_return ProcessError::from(served.error());
    co_return ProcessResult<>{};
}

}  // namespace quorvane::daemon
