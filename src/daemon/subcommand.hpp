#pragma once

// The bodies of the subcommands, one per file in subcommands/. Each receives the checked
// configuration and returns success or a process error.

#include "core/config/agent_config.hpp"

#include <boost/asio/awaitable.hpp>

#include "daemon/cli.hpp"
#include "daemon/process_error.hpp"
#include "daemon/runtime.hpp"

namespace quorvane::daemon {

struct SubcommandContext {
    Runtime& runtime;
    config::AgentConfig config;  // checked, with the --state-dir override applied
    Command command;
};

using SubcommandBody = boost::asio::awaitable<ProcessResult<>> (*)(SubcommandContext&);

boost::asio::awaitable<ProcessResult<>> run_daemon(SubcommandContext& context);
boost::asio::awaitable<ProcessResult<>> print_doctor_report(SubcommandContext& context);
boost::asio::awaitable<ProcessResult<>> print_identity_envelope(SubcommandContext& context);
boost::asio::awaitable<ProcessResult<>> pair_interactively(SubcommandContext& context);
boost::asio::awaitable<ProcessResult<>> pair_on_install(SubcommandContext& context);
boost::asio::awaitable<ProcessResult<>> run_root_helper(SubcommandContext& context);
boost::asio::awaitable<ProcessResult<>> run_user_worker(SubcommandContext& context);
boost::asio::awaitable<ProcessResult<>> run_desktop_session_host(SubcommandContext& context);

// "subcommand `NAME` is not available in this build yet": the end of a subcommand whose body
// is not part of this build.
ProcessError not_available(CommandKind kind);

}  // namespace quorvane::daemon
