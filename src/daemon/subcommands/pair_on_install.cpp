#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

boost::asio::awaitable<ProcessResult<>> pair_on_install(SubcommandContext& /*context*/) {
    co_return not_available(CommandKind::PairOnInstall);
}

}  // namespace quorvane::daemon
