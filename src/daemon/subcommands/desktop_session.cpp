#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

// This build hosts no graphical sessions; the subcommand exists so that the root helper's
// attempt to start one ends with a clear error.
boost::asio::awaitable<ProcessResult<>> run_desktop_session_host(SubcommandContext& /*context*/) {
    co_return ProcessError("desktop sessions are disabled in this build");
}

}  // namespace quorvane::daemon
