#include "daemon/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quorvane::daemon {

ProcessError not_available(CommandKind kind) {
    return ProcessError(
        fmt::format("subcommand `{}` is not available in this build yet", subcommand_name(kind)));
}

boost::asio::awaitable<ProcessResult<>> dispatch(SubcommandContext& context) {
    const auto* entry =
        std::find_if(std::begin(kDispatchTable), std::end(kDispatchTable),
                     [&](const DispatchEntry& e) { return e.kind == context.command.kind; });
    if (entry == std::end(kDispatchTable)) co_return not_available(context.command.kind);
    co_return co_await entry->body(context);
}

}  // namespace quorvane::daemon
