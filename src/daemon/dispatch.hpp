#pragma once

#include "daemon/subcommand.hpp"

namespace quorvane::daemon {

// The body of each subcommand, in the order of the Command variants.
struct DispatchEntry {
    CommandKind kind;
    SubcommandBody body;
};

inline constexpr DispatchEntry kDispatchTable[] = {
    {CommandKind::Run, &run_daemon},
    {CommandKind::Doctor, &print_doctor_report},
    {CommandKind::PrintIdentity, &print_identity_envelope},
    {CommandKind::Pair, &pair_interactively},
    {CommandKind::PairOnInstall, &pair_on_install},
    {CommandKind::RootHelper, &run_root_helper},
    {CommandKind::UserWorker, &run_user_worker},
    {CommandKind::DesktopSession, &run_desktop_session_host},
};

// Runs the body of the context's subcommand and returns its result unchanged.
boost::asio::awaitable<ProcessResult<>> dispatch(SubcommandContext& context);

}  // namespace quorvane::daemon
