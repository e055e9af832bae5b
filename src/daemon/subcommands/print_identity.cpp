#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

boost::asio::awaitable<ProcessResult<>> print_identity_envelope(SubcommandContext& /*context*/) {
    co_return not_available(CommandKind::PrintIdentity);
}

}  // namespace quorvane::daemon
