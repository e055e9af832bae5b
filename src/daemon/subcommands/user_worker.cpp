#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

boost::asio::awaitable<ProcessResult<>> run_user_worker(SubcommandContext& /*context*/) {
    co_return not_available(CommandKind::UserWorker);
}

}  // namespace quorvane::daemon
