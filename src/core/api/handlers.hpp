#pragma once

#include "core/api/route_spec.hpp"
#include "core/api/router.hpp"
#include "core/local_https/http_message.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

// The route handlers of this area, one per route, each below its route's `RouteSpec`; each answers
// its route's success reply or the failure Envelope of its error.
namespace quorvane::api {

// Unsigned: the challenge of a new pairing; the operator's prompt.
inline constexpr RouteSpec kPairingStartRoute{Method::Post, "/v1/pairing/start", std::nullopt,
                                              false, protocol::kinds::kPairingStart};
boost::asio::awaitable<HttpResponse> handle_pairing_start(RouteRequest request);

// Unsigned: waits for the operator, then issues the credential.
inline constexpr RouteSpec kPairingConfirmRoute{Method::Post, "/v1/pairing/confirm", std::nullopt,
                                                false, protocol::kinds::kPairingConfirm};
boost::asio::awaitable<HttpResponse> handle_pairing_confirm(RouteRequest request);

// Removes the signing credential from the store.
inline constexpr RouteSpec kPairingRevokeRoute{Method::Post, "/v1/pairing/revoke", std::nullopt,
                                               false, protocol::kinds::kPairingRevoke};
boost::asio::awaitable<HttpResponse> handle_pairing_revoke(RouteRequest request);

// The system facts as they stand; any stored credential.
inline constexpr RouteSpec kIdentityRoute{Method::Get, "/v1/identity", std::nullopt, false,
                                          protocol::kinds::kIdentity};
boost::asio::awaitable<HttpResponse> handle_identity(RouteRequest request);

// The next number of the shared sequence and the capability digest.
inline constexpr RouteSpec kHeartbeatRoute{Method::Get, "/v1/heartbeat",
                                           protocol::capabilities::kSystemHeartbeat, false,
                                           protocol::kinds::kHeartbeat};
boost::asio::awaitable<HttpResponse> handle_heartbeat(RouteRequest request);

// The host, its processors and memory, and the agent's start time.
inline constexpr RouteSpec kInventoryRoute{Method::Get, "/v1/inventory",
                                           protocol::capabilities::kSystemInventory, false,
                                           protocol::kinds::kInventory};
boost::asio::awaitable<HttpResponse> handle_inventory(RouteRequest request);

// One health sample taken now on the blocking pool, not stored.
inline constexpr RouteSpec kSystemHealthRoute{Method::Get, "/v1/system/health",
                                              protocol::capabilities::kSystemInventory, false,
                                              protocol::kinds::kSystemHealth};
boost::asio::awaitable<HttpResponse> handle_system_health(RouteRequest request);

// The stored samples of a range, thinned to the limit.
inline constexpr RouteSpec kTelemetryQueryRoute{Method::Post, "/v1/telemetry/query",
                                                protocol::capabilities::kSystemInventory, false,
                                                protocol::kinds::kTelemetryQuery};
boost::asio::awaitable<HttpResponse> handle_telemetry_query(RouteRequest request);

// A login user's desktop status, and the start and stop of a session host, all in the root
// helper. The status route has no capability of its own at authentication: its rule comes after
// it.
inline constexpr RouteSpec kDesktopStatusRoute{Method::Post, "/v1/desktop/status", std::nullopt,
                                               false, protocol::kinds::kDesktopStatus};
inline constexpr RouteSpec kDesktopStartRoute{Method::Post, "/v1/desktop/start",
                                              protocol::capabilities::kDesktopControl, false,
                                              protocol::kinds::kDesktopStart};
inline constexpr RouteSpec kDesktopStopRoute{Method::Post, "/v1/desktop/stop",
                                             protocol::capabilities::kDesktopControl, false,
                                             protocol::kinds::kDesktopStop};
boost::asio::awaitable<HttpResponse> handle_desktop_status(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_desktop_start(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_desktop_stop(RouteRequest request);

// A login name's account record, looked up by the root helper.
inline constexpr RouteSpec kUsersResolveRoute{Method::Post, "/v1/users/resolve",
                                              protocol::capabilities::kUserContext, false,
                                              protocol::kinds::kUserResolve};
boost::asio::awaitable<HttpResponse> handle_users_resolve(RouteRequest request);

// The five routes of a terminal family; a family's routes share its capability.
struct TerminalRoutes {
    RouteSpec open, input, read, resize, close;
};

// Shells as the daemon's account (sandboxed), or with an execution user as that login user
// through the root helper.
inline constexpr TerminalRoutes kTerminalRoutes{
    {Method::Post, "/v1/terminal/open", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalOpen},
    {Method::Post, "/v1/terminal/input", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalInput},
    {Method::Post, "/v1/terminal/read", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalRead},
    {Method::Post, "/v1/terminal/resize", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalResize},
    {Method::Post, "/v1/terminal/close", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalClose},
};
boost::asio::awaitable<HttpResponse> handle_terminal_open(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_terminal_input(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_terminal_read(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_terminal_resize(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_terminal_close(RouteRequest request);

// Root shells in the root helper.
inline constexpr TerminalRoutes kRootTerminalRoutes{
    {Method::Post, "/v1/root-terminal/open", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalOpen},
    {Method::Post, "/v1/root-terminal/input", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalInput},
    {Method::Post, "/v1/root-terminal/read", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalRead},
    {Method::Post, "/v1/root-terminal/resize", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalResize},
    {Method::Post, "/v1/root-terminal/close", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalClose},
};
boost::asio::awaitable<HttpResponse> handle_root_terminal_open(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_terminal_input(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_terminal_read(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_terminal_resize(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_terminal_close(RouteRequest request);

// Every service unit, listed by the daemon itself on the blocking pool.
inline constexpr RouteSpec kServicesListRoute{Method::Post, "/v1/services/list",
                                              protocol::capabilities::kServicesRead, false,
                                              protocol::kinds::kServicesList};
boost::asio::awaitable<HttpResponse> handle_services_list(RouteRequest request);

// One unit started, stopped, restarted, enabled or disabled by the root helper, answered with
// the unit as systemd shows it afterwards.
inline constexpr RouteSpec kRootServicesControlRoute{Method::Post, "/v1/root-services/control",
                                                     protocol::capabilities::kServicesControl, true,
                                                     protocol::kinds::kServicesControl};
boost::asio::awaitable<HttpResponse> handle_root_services_control(RouteRequest request);

// The newest journal entries of a window, read by the root helper.
inline constexpr RouteSpec kLogsQueryRoute{Method::Post, "/v1/logs/query",
                                           protocol::capabilities::kLogsRead, false,
                                           protocol::kinds::kLogsQuery};
boost::asio::awaitable<HttpResponse> handle_logs_query(RouteRequest request);

// Installed packages, updates or search hits, from the root helper.
inline constexpr RouteSpec kPackagesQueryRoute{Method::Post, "/v1/packages/query",
                                               protocol::capabilities::kPackagesRead, false,
                                               protocol::kinds::kPackagesQuery};
boost::asio::awaitable<HttpResponse> handle_packages_query(RouteRequest request);

// A confirmation of a package action, valid for 60 s.
inline constexpr RouteSpec kRootPackagesPrepareRoute{Method::Post, "/v1/root-packages/prepare",
                                                     protocol::capabilities::kPackagesManage, true,
                                                     protocol::kinds::kPackagesAction};
boost::asio::awaitable<HttpResponse> handle_root_packages_prepare(RouteRequest request);

// Starts the confirmed action as the one package job.
inline constexpr RouteSpec kRootPackagesConfirmRoute{Method::Post, "/v1/root-packages/confirm",
                                                     protocol::capabilities::kPackagesManage, true,
                                                     protocol::kinds::kPackagesActionConfirm};
boost::asio::awaitable<HttpResponse> handle_root_packages_confirm(RouteRequest request);

// The state of one of the caller's package jobs.
inline constexpr RouteSpec kRootPackagesJobRoute{Method::Post, "/v1/root-packages/job",
                                                 protocol::capabilities::kPackagesManage, true,
                                                 protocol::kinds::kPackagesJobQuery};
boost::asio::awaitable<HttpResponse> handle_root_packages_job(RouteRequest request);

// The machine's processes as the root helper lists them.
inline constexpr RouteSpec kProcessesListRoute{Method::Post, "/v1/processes/list",
                                               protocol::capabilities::kProcessesRead, false,
                                               protocol::kinds::kProcessesList};
boost::asio::awaitable<HttpResponse> handle_processes_list(RouteRequest request);

// SIGTERM or SIGKILL to the process of one (pid, start time).
inline constexpr RouteSpec kRootProcessesControlRoute{Method::Post, "/v1/root-processes/control",
                                                      protocol::capabilities::kProcessesControl,
                                                      true, protocol::kinds::kProcessesControl};
boost::asio::awaitable<HttpResponse> handle_root_processes_control(RouteRequest request);

// Block devices and mounted filesystems, from the root helper.
inline constexpr RouteSpec kStorageListRoute{Method::Post, "/v1/storage/list",
                                             protocol::capabilities::kStorageRead, false,
                                             protocol::kinds::kStorageList};
boost::asio::awaitable<HttpResponse> handle_storage_list(RouteRequest request);

// The helper's network listing, checked again here.
inline constexpr RouteSpec kNetworkListRoute{Method::Post, "/v1/network/list",
                                             protocol::capabilities::kNetworkRead, false,
                                             protocol::kinds::kNetworkList};
boost::asio::awaitable<HttpResponse> handle_network_list(RouteRequest request);

// One network change in the helper, answered with the listing after it. Changes run as root, so
// kTerminalRoot is checked too, before the body is read.
inline constexpr RouteSpec kRootNetworkControlRoute{Method::Post, "/v1/root-network/control",
                                                    protocol::capabilities::kNetworkManage, true,
                                                    protocol::kinds::kNetworkControl};
boost::asio::awaitable<HttpResponse> handle_root_network_control(RouteRequest request);

// Every account and group, from the root helper.
inline constexpr RouteSpec kAccountsListRoute{Method::Post, "/v1/accounts/list",
                                              protocol::capabilities::kAccountsRead, false,
                                              protocol::kinds::kAccountsList};
boost::asio::awaitable<HttpResponse> handle_accounts_list(RouteRequest request);

// One user's authorized SSH keys, from the root helper.
inline constexpr RouteSpec kAccountsAuthorizedKeysRoute{
    Method::Post, "/v1/accounts/authorized-keys", protocol::capabilities::kAccountsRead, false,
    protocol::kinds::kAccountsAuthorizedKeys};
boost::asio::awaitable<HttpResponse> handle_accounts_authorized_keys(RouteRequest request);

// One account action in the root helper, answered with the listing taken after it. Account
// changes run as root, so the route asks for the root-terminal capability as well, before the
// body is read.
inline constexpr RouteSpec kRootAccountsControlRoute{Method::Post, "/v1/root-accounts/control",
                                                     protocol::capabilities::kAccountsManage, true,
                                                     protocol::kinds::kAccountsControl};
boost::asio::awaitable<HttpResponse> handle_root_accounts_control(RouteRequest request);

// Every timer and cron entry, as the root helper lists them.
inline constexpr RouteSpec kSchedulesListRoute{Method::Post, "/v1/schedules/list",
                                               protocol::capabilities::kSchedulesRead, false,
                                               protocol::kinds::kSchedulesList};
boost::asio::awaitable<HttpResponse> handle_schedules_list(RouteRequest request);

// One change made by the root helper, with the new listing. A change runs as root:
// kTerminalRoot is checked again before the body is read.
inline constexpr RouteSpec kRootSchedulesControlRoute{Method::Post, "/v1/root-schedules/control",
                                                      protocol::capabilities::kSchedulesManage,
                                                      true, protocol::kinds::kSchedulesControl};
boost::asio::awaitable<HttpResponse> handle_root_schedules_control(RouteRequest request);

// A login user's own containers, images, networks and volumes, listed as that user through the
// root helper.
inline constexpr RouteSpec kContainersListRoute{Method::Post, "/v1/containers/list",
                                                protocol::capabilities::kTerminalPty, false,
                                                protocol::kinds::kContainersList};
boost::asio::awaitable<HttpResponse> handle_containers_list(RouteRequest request);

// Root's containers, listed by the root helper.
inline constexpr RouteSpec kRootContainersListRoute{Method::Post, "/v1/root-containers/list",
                                                    protocol::capabilities::kTerminalRoot, false,
                                                    protocol::kinds::kContainersList};
boost::asio::awaitable<HttpResponse> handle_root_containers_list(RouteRequest request);

}  // namespace quorvane::api
