#include "core/local_https/handlers.hpp"
#include "core/local_https/router.hpp"
#include "core/local_https/routes/files.hpp"

#include <array>

namespace quorvane::local_https {
namespace {

using enum Method;

// The 57 routes of the local API in their registration order, each line binding a path and its
// method to the area's handler.
const std::array<Route, 57> kRoutes{{
    {Post, "/v1/pairing/start", &handle_pairing_start},
    {Post, "/v1/pairing/confirm", &handle_pairing_confirm},
    {Post, "/v1/pairing/revoke", &handle_pairing_revoke},
    {Get, "/v1/identity", &handle_identity},
    {Get, "/v1/heartbeat", &handle_heartbeat},
    {Get, "/v1/inventory", &handle_inventory},
    {Get, "/v1/system/health", &handle_system_health},
    {Post, "/v1/telemetry/query", &handle_telemetry_query},
    {Post, "/v1/desktop/status", &handle_desktop_status},
    {Post, "/v1/desktop/start", &handle_desktop_start},
    {Post, "/v1/desktop/stop", &handle_desktop_stop},
    {Post, "/v1/users/resolve", &handle_users_resolve},
    {Post, "/v1/terminal/open", &handle_terminal_open},
    {Post, "/v1/terminal/input", &handle_terminal_input},
    {Post, "/v1/terminal/read", &handle_terminal_read},
    {Post, "/v1/terminal/resize", &handle_terminal_resize},
    {Post, "/v1/terminal/close", &handle_terminal_close},
    {Post, "/v1/root-terminal/open", &handle_root_terminal_open},
    {Post, "/v1/root-terminal/input", &handle_root_terminal_input},
    {Post, "/v1/root-terminal/read", &handle_root_terminal_read},
    {Post, "/v1/root-terminal/resize", &handle_root_terminal_resize},
    {Post, "/v1/root-terminal/close", &handle_root_terminal_close},
    {Post, "/v1/files/list", &handle_files_list},
    {Post, "/v1/files/read", &handle_files_read},
    {Post, "/v1/files/write/start", &handle_files_write_start},
    {Post, "/v1/files/write/chunk", &handle_files_write_chunk},
    {Post, "/v1/files/write/finish", &handle_files_write_finish},
    {Post, "/v1/files/directory", &handle_files_directory},
    {Post, "/v1/files/move", &handle_files_move},
    {Post, "/v1/files/delete", &handle_files_delete},
    {Post, "/v1/root-files/list", &handle_root_files_list},
    {Post, "/v1/root-files/read", &handle_root_files_read},
    {Post, "/v1/root-files/write/start", &handle_root_files_write_start},
    {Post, "/v1/root-files/write/chunk", &handle_root_files_write_chunk},
    {Post, "/v1/root-files/write/finish", &handle_root_files_write_finish},
    {Post, "/v1/root-files/directory", &handle_root_files_directory},
    {Post, "/v1/root-files/move", &handle_root_files_move},
    {Post, "/v1/root-files/delete", &handle_root_files_delete},
    {Post, "/v1/services/list", &handle_services_list},
    {Post, "/v1/root-services/control", &handle_root_services_control},
    {Post, "/v1/logs/query", &handle_logs_query},
    {Post, "/v1/packages/query", &handle_packages_query},
    {Post, "/v1/root-packages/prepare", &handle_root_packages_prepare},
    {Post, "/v1/root-packages/confirm", &handle_root_packages_confirm},
    {Post, "/v1/root-packages/job", &handle_root_packages_job},
    {Post, "/v1/processes/list", &handle_processes_list},
    {Post, "/v1/root-processes/control", &handle_root_processes_control},
    {Post, "/v1/storage/list", &handle_storage_list},
    {Post, "/v1/network/list", &handle_network_list},
    {Post, "/v1/root-network/control", &handle_root_network_control},
    {Post, "/v1/accounts/list", &handle_accounts_list},
    {Post, "/v1/accounts/authorized-keys", &handle_accounts_authorized_keys},
    {Post, "/v1/root-accounts/control", &handle_root_accounts_control},
    {Post, "/v1/schedules/list", &handle_schedules_list},
    {Post, "/v1/root-schedules/control", &handle_root_schedules_control},
    {Post, "/v1/containers/list", &handle_containers_list},
    {Post, "/v1/root-containers/list", &handle_root_containers_list},
}};

}  // namespace

std::span<const Route> route_table() noexcept {
    return kRoutes;
}

}  // namespace quorvane::local_https
