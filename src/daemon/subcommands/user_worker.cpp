#include "core/command/process_runner.hpp"
#include "core/user_worker_server/worker.hpp"

#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

// One request as the login user this process runs as, on standard input and output. Its
// failures print on standard error, which the root helper discards; it sees only the exit.
boost::asio::awaitable<ProcessResult<>> run_user_worker(SubcommandContext& /*context*/) {
    command::ProcessRunner runner;
    auto served = user_worker_server::run(runner);
    if (!served) co_return ProcessError::from(served.error());
    co_return ProcessResult<>{};
}

}  // namespace quorvane::daemon
