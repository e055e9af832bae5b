#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

boost::asio::awaitable<ProcessResult<>> run_root_helper(SubcommandContext& /*context*/) {
    co_return not_available(CommandKind::RootHelper);
}

}  // namespace quorvane::daemon
