#include "core/api/handlers.hpp"
#include "core/api/router.hpp"
#include "core/api/routes/files_routes.hpp"

#include <array>

namespace quorvane::api {
namespace {

// The 57 routes of the local API in their registration order, each bound to the method and path
// of its handler's `RouteSpec`.
constexpr auto kRoutes = std::to_array<Route>({
    bind_route(kPairingStartRoute, &handle_pairing_start),
    bind_route(kPairingConfirmRoute, &handle_pairing_confirm),
    bind_route(kPairingRevokeRoute, &handle_pairing_revoke),
    bind_route(kIdentityRoute, &handle_identity),
    bind_route(kHeartbeatRoute, &handle_heartbeat),
    bind_route(kInventoryRoute, &handle_inventory),
    bind_route(kSystemHealthRoute, &handle_system_health),
    bind_route(kTelemetryQueryRoute, &handle_telemetry_query),
    bind_route(kDesktopStatusRoute, &handle_desktop_status),
    bind_route(kDesktopStartRoute, &handle_desktop_start),
    bind_route(kDesktopStopRoute, &handle_desktop_stop),
    bind_route(kUsersResolveRoute, &handle_users_resolve),
    bind_route(kTerminalRoutes.open, &handle_terminal_open),
    bind_route(kTerminalRoutes.input, &handle_terminal_input),
    bind_route(kTerminalRoutes.read, &handle_terminal_read),
    bind_route(kTerminalRoutes.resize, &handle_terminal_resize),
    bind_route(kTerminalRoutes.close, &handle_terminal_close),
    bind_route(kRootTerminalRoutes.open, &handle_root_terminal_open),
    bind_route(kRootTerminalRoutes.input, &handle_root_terminal_input),
    bind_route(kRootTerminalRoutes.read, &handle_root_terminal_read),
    bind_route(kRootTerminalRoutes.resize, &handle_root_terminal_resize),
    bind_route(kRootTerminalRoutes.close, &handle_root_terminal_close),
    bind_route(kFilesListRoutes.daemon, &handle_files_list),
    bind_route(kFilesReadRoutes.daemon, &handle_files_read),
    bind_route(kFilesWriteStartRoutes.daemon, &handle_files_write_start),
    bind_route(kFilesWriteChunkRoutes.daemon, &handle_files_write_chunk),
    bind_route(kFilesWriteFinishRoutes.daemon, &handle_files_write_finish),
    bind_route(kFilesDirectoryRoutes.daemon, &handle_files_directory),
    bind_route(kFilesMoveRoutes.daemon, &handle_files_move),
    bind_route(kFilesDeleteRoutes.daemon, &handle_files_delete),
    bind_route(kFilesListRoutes.root, &handle_root_files_list),
    bind_route(kFilesReadRoutes.root, &handle_root_files_read),
    bind_route(kFilesWriteStartRoutes.root, &handle_root_files_write_start),
    bind_route(kFilesWriteChunkRoutes.root, &handle_root_files_write_chunk),
    bind_route(kFilesWriteFinishRoutes.root, &handle_root_files_write_finish),
    bind_route(kFilesDirectoryRoutes.root, &handle_root_files_directory),
    bind_route(kFilesMoveRoutes.root, &handle_root_files_move),
    bind_route(kFilesDeleteRoutes.root, &handle_root_files_delete),
    bind_route(kServicesListRoute, &handle_services_list),
    bind_route(kRootServicesControlRoute, &handle_root_services_control),
    bind_route(kLogsQueryRoute, &handle_logs_query),
    bind_route(kPackagesQueryRoute, &handle_packages_query),
    bind_route(kRootPackagesPrepareRoute, &handle_root_packages_prepare),
    bind_route(kRootPackagesConfirmRoute, &handle_root_packages_confirm),
    bind_route(kRootPackagesJobRoute, &handle_root_packages_job),
    bind_route(kProcessesListRoute, &handle_processes_list),
    bind_route(kRootProcessesControlRoute, &handle_root_processes_control),
    bind_route(kStorageListRoute, &handle_storage_list),
    bind_route(kNetworkListRoute, &handle_network_list),
    bind_route(kRootNetworkControlRoute, &handle_root_network_control),
    bind_route(kAccountsListRoute, &handle_accounts_list),
    bind_route(kAccountsAuthorizedKeysRoute, &handle_accounts_authorized_keys),
    bind_route(kRootAccountsControlRoute, &handle_root_accounts_control),
    bind_route(kSchedulesListRoute, &handle_schedules_list),
    bind_route(kRootSchedulesControlRoute, &handle_root_schedules_control),
    bind_route(kContainersListRoute, &handle_containers_list),
    bind_route(kRootContainersListRoute, &handle_root_containers_list),
});

}  // namespace

std::span<const Route> route_table() noexcept {
    return kRoutes;
}

}  // namespace quorvane::api
