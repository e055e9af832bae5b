#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

boost::asio::awaitable<ProcessResult<>> pair_interactively(SubcommandContext& /*context*/) {
    co_return not_available(CommandKind::Pair);
}

}  // namespace quorvane::daemon
