#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

boost::asio::awaitable<ProcessResult<>> print_doctor_report(SubcommandContext& /*context*/) {
    co_return not_available(CommandKind::Doctor);
}

}  // namespace quorvane::daemon
