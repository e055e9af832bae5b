#pragma once

#include "core/local_https/http_message.hpp"
#include "core/local_https/router.hpp"

#include <boost/asio/awaitable.hpp>

// The route handlers of this area, one per route; each answers its route's success reply or the
// failure Envelope of its error.
namespace quorvane::local_https {

// GET /v1/identity: the system facts as they stand; any stored credential.
boost::asio::awaitable<HttpResponse> handle_identity(RouteRequest request);
// GET /v1/heartbeat: the next number of the shared sequence and the capability digest.
boost::asio::awaitable<HttpResponse> handle_heartbeat(RouteRequest request);
// GET /v1/inventory: the host, its processors and memory, and the agent's start time.
boost::asio::awaitable<HttpResponse> handle_inventory(RouteRequest request);
// GET /v1/system/health: one health sample taken now on the blocking pool, not stored.
boost::asio::awaitable<HttpResponse> handle_system_health(RouteRequest request);
// POST /v1/telemetry/query: the stored samples of a range, thinned to the limit.
boost::asio::awaitable<HttpResponse> handle_telemetry_query(RouteRequest request);
// POST /v1/pairing/start (unsigned): the challenge of a new pairing; the operator's prompt.
boost::asio::awaitable<HttpResponse> handle_pairing_start(RouteRequest request);
// POST /v1/pairing/confirm (unsigned): waits for the operator, then issues the credential.
boost::asio::awaitable<HttpResponse> handle_pairing_confirm(RouteRequest request);
// POST /v1/pairing/revoke: removes the signing credential from the store.
boost::asio::awaitable<HttpResponse> handle_pairing_revoke(RouteRequest request);
// POST /v1/schedules/list: every timer and cron entry, as the root helper lists them.
boost::asio::awaitable<HttpResponse> handle_schedules_list(RouteRequest request);
// POST /v1/root-schedules/control: one change made by the root helper, with the new listing.
boost::asio::awaitable<HttpResponse> handle_root_schedules_control(RouteRequest request);
// POST /v1/processes/list: the machine's processes as the root helper lists them.
boost::asio::awaitable<HttpResponse> handle_processes_list(RouteRequest request);
// POST /v1/root-processes/control: SIGTERM or SIGKILL to the process of one (pid, start time).
boost::asio::awaitable<HttpResponse> handle_root_processes_control(RouteRequest request);
// POST /v1/storage/list: block devices and mounted filesystems, from the root helper.
boost::asio::awaitable<HttpResponse> handle_storage_list(RouteRequest request);

// POST /v1/services/list: every service unit, listed by the daemon itself on the blocking pool.
boost::asio::awaitable<HttpResponse> handle_services_list(RouteRequest request);
// POST /v1/root-services/control: one unit started, stopped, restarted, enabled or disabled by
// the root helper, answered with the unit as systemd shows it afterwards.
boost::asio::awaitable<HttpResponse> handle_root_services_control(RouteRequest request);
// POST /v1/logs/query: the newest journal entries of a window, read by the root helper.
boost::asio::awaitable<HttpResponse> handle_logs_query(RouteRequest request);
// POST /v1/accounts/list: every account and group, from the root helper.
boost::asio::awaitable<HttpResponse> handle_accounts_list(RouteRequest request);
// POST /v1/accounts/authorized-keys: one user's authorized SSH keys, from the root helper.
boost::asio::awaitable<HttpResponse> handle_accounts_authorized_keys(RouteRequest request);
// POST /v1/root-accounts/control: one account action in the root helper, answered with the
// listing taken after it.
boost::asio::awaitable<HttpResponse> handle_root_accounts_control(RouteRequest request);

// POST /v1/containers/list: a login user's own containers, images, networks and volumes, listed
// as that user through the root helper.
boost::asio::awaitable<HttpResponse> handle_containers_list(RouteRequest request);
// POST /v1/root-containers/list: root's containers, listed by the root helper.
boost::asio::awaitable<HttpResponse> handle_root_containers_list(RouteRequest request);
// POST /v1/desktop/*: a login user's desktop status, and the start and stop of a session host,
// all in the root helper.
boost::asio::awaitable<HttpResponse> handle_desktop_status(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_desktop_start(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_desktop_stop(RouteRequest request);

// POST /v1/users/resolve: a login name's account record, looked up by the root helper.
boost::asio::awaitable<HttpResponse> handle_users_resolve(RouteRequest request);

// POST /v1/terminal/*: shells as the daemon's account (sandboxed), or with an execution user
// as that login user through the root helper.
boost::asio::awaitable<HttpResponse> handle_terminal_open(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_terminal_input(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_terminal_read(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_terminal_resize(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_terminal_close(RouteRequest request);
// POST /v1/root-terminal/*: root shells in the root helper.
boost::asio::awaitable<HttpResponse> handle_root_terminal_open(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_terminal_input(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_terminal_read(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_terminal_resize(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_terminal_close(RouteRequest request);
// POST /v1/packages/query: installed packages, updates or search hits, from the root helper.
boost::asio::awaitable<HttpResponse> handle_packages_query(RouteRequest request);
// POST /v1/root-packages/prepare: a confirmation of a package action, valid for 60 s.
boost::asio::awaitable<HttpResponse> handle_root_packages_prepare(RouteRequest request);
// POST /v1/root-packages/confirm: starts the confirmed action as the one package job.
boost::asio::awaitable<HttpResponse> handle_root_packages_confirm(RouteRequest request);
// POST /v1/root-packages/job: the state of one of the caller's package jobs.
boost::asio::awaitable<HttpResponse> handle_root_packages_job(RouteRequest request);
// POST /v1/network/list: the helper's network listing, checked again here.
boost::asio::awaitable<HttpResponse> handle_network_list(RouteRequest request);
// POST /v1/root-network/control: one network change in the helper, answered with the listing
// after it.
boost::asio::awaitable<HttpResponse> handle_root_network_control(RouteRequest request);

}  // namespace quorvane::local_https
