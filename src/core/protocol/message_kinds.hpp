#pragma once

#include <string_view>

namespace quorvane::protocol {

// The request kind of a route and the kind of its successful reply. GET routes have no request
// body, so no request kind. Kinds are compared byte for byte: no case folding, no prefixes. A
// route's root and non-root forms share their kinds.
struct MessageKinds {
    std::string_view request;  // empty for GET routes
    std::string_view response;
};

namespace kinds {
inline constexpr MessageKinds kPairingStart{"pairing.start", "pairing.challenge"};
inline constexpr MessageKinds kPairingConfirm{"pairing.confirm", "pairing.complete"};
inline constexpr MessageKinds kPairingRevoke{"pairing.revoke", "pairing.revoked"};
inline constexpr MessageKinds kIdentity{"", "identity"};
inline constexpr MessageKinds kHeartbeat{"", "heartbeat"};
inline constexpr MessageKinds kInventory{"", "inventory"};
inline constexpr MessageKinds kSystemHealth{"", "system.health"};
inline constexpr MessageKinds kTelemetryQuery{"telemetry.query", "telemetry.listing"};
inline constexpr MessageKinds kDesktopStatus{"desktop.status.query", "desktop.status"};
inline constexpr MessageKinds kDesktopStart{"desktop.start", "desktop.started"};
inline constexpr MessageKinds kDesktopStop{"desktop.stop", "desktop.stopped"};
inline constexpr MessageKinds kUserResolve{"user.resolve", "user.resolved"};
inline constexpr MessageKinds kTerminalOpen{"terminal.open", "terminal.opened"};
inline constexpr MessageKinds kTerminalInput{"terminal.input", "terminal.input.accepted"};
inline constexpr MessageKinds kTerminalRead{"terminal.read", "terminal.output"};
inline constexpr MessageKinds kTerminalResize{"terminal.resize", "terminal.resized"};
inline constexpr MessageKinds kTerminalClose{"terminal.close", "terminal.closed"};
inline constexpr MessageKinds kFilesList{"files.list", "files.listing"};
inline constexpr MessageKinds kFilesRead{"files.read", "files.chunk"};
inline constexpr MessageKinds kFilesWriteStart{"files.write.start", "files.write.started"};
inline constexpr MessageKinds kFilesWriteChunk{"files.write.chunk", "files.write.accepted"};
inline constexpr MessageKinds kFilesWriteFinish{"files.write.finish", "files.write.finished"};
inline constexpr MessageKinds kFilesDirectoryCreate{"files.directory.create",
                                                    "files.directory.created"};
inline constexpr MessageKinds kFilesMove{"files.move", "files.moved"};
inline constexpr MessageKinds kFilesDelete{"files.delete", "files.deleted"};
inline constexpr MessageKinds kServicesList{"services.list", "services.listing"};
inline constexpr MessageKinds kServicesControl{"services.control", "services.controlled"};
inline constexpr MessageKinds kLogsQuery{"logs.query", "logs.listing"};
inline constexpr MessageKinds kPackagesQuery{"packages.query", "packages.listing"};
inline constexpr MessageKinds kPackagesAction{"packages.action", "packages.action.prepared"};
inline constexpr MessageKinds kPackagesActionConfirm{"packages.action.confirm",
                                                     "packages.action.started"};
inline constexpr MessageKinds kPackagesJobQuery{"packages.job.query", "packages.job"};
inline constexpr MessageKinds kProcessesList{"processes.list", "processes.listing"};
inline constexpr MessageKinds kProcessesControl{"processes.control", "processes.controlled"};
inline constexpr MessageKinds kStorageList{"storage.list", "storage.listing"};
inline constexpr MessageKinds kNetworkList{"network.list", "network.listing"};
inline constexpr MessageKinds kNetworkControl{"network.control", "network.controlled"};
inline constexpr MessageKinds kAccountsList{"accounts.list", "accounts.listing"};
inline constexpr MessageKinds kAccountsAuthorizedKeys{"accounts.authorized_keys.query",
                                                      "accounts.authorized_keys"};
inline constexpr MessageKinds kAccountsControl{"accounts.control", "accounts.controlled"};
inline constexpr MessageKinds kSchedulesList{"schedules.list", "schedules.listing"};
inline constexpr MessageKinds kSchedulesControl{"schedules.control", "schedules.controlled"};
inline constexpr MessageKinds kContainersList{"containers.list", "containers.listing"};

// The kind of every refused request's reply, whatever the route.
inline constexpr std::string_view kFailure = "failure";
}  // namespace kinds

}  // namespace quorvane::protocol
