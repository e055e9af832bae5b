#include "core/local_https/handlers.hpp"
#include "core/local_https/router.hpp"

#include <array>

namespace quorvane::local_https {
namespace {

using enum Method;

// The 57 routes of the local API in their registration order. A later area binds its route by
// naming its handler in the route's line; until then the line only reserves the path.
const std::array<Route, 57> kRoutes{{
    {Post, "/v1/pairing/start", &handle_pairing_start},
    {Post, "/v1/pairing/confirm", &handle_pairing_confirm},
    {Post, "/v1/pairing/revoke", &handle_pairing_revoke},
    {Get, "/v1/identity", &handle_identity},
    {Get, "/v1/heartbeat", &handle_heartbeat},
    {Get, "/v1/inventory", &handle_inventory},
    {Get, "/v1/system/health", &handle_system_health},
    {Post, "/v1/telemetry/query", &handle_telemetry_query},
    {Post, "/v1/desktop/status"},
    {Post, "/v1/desktop/start"},
    {Post, "/v1/desktop/stop"},
    {Post, "/v1/users/resolve"},
    {Post, "/v1/terminal/open"},
    {Post, "/v1/terminal/input"},
    {Post, "/v1/terminal/read"},
    {Post, "/v1/terminal/resize"},
    {Post, "/v1/terminal/close"},
    {Post, "/v1/root-terminal/open"},
    {Post, "/v1/root-terminal/input"},
    {Post, "/v1/root-terminal/read"},
    {Post, "/v1/root-terminal/resize"},
    {Post, "/v1/root-terminal/close"},
    {Post, "/v1/files/list"},
    {Post, "/v1/files/read"},
    {Post, "/v1/files/write/start"},
    {Post, "/v1/files/write/chunk"},
    {Post, "/v1/files/write/finish"},
    {Post, "/v1/files/directory"},
    {Post, "/v1/files/move"},
    {Post, "/v1/files/delete"},
    {Post, "/v1/root-files/list"},
    {Post, "/v1/root-files/read"},
    {Post, "/v1/root-files/write/start"},
    {Post, "/v1/root-files/write/chunk"},
    {Post, "/v1/root-files/write/finish"},
    {Post, "/v1/root-files/directory"},
    {Post, "/v1/root-files/move"},
    {Post, "/v1/root-files/delete"},
    {Post, "/v1/services/list"},
    {Post, "/v1/root-services/control"},
    {Post, "/v1/logs/query"},
    {Post, "/v1/packages/query"},
    {Post, "/v1/root-packages/prepare"},
    {Post, "/v1/root-packages/confirm"},
    {Post, "/v1/root-packages/job"},
    {Post, "/v1/processes/list"},
    {Post, "/v1/root-processes/control"},
    {Post, "/v1/storage/list"},
    {Post, "/v1/network/list", &handle_network_list},
    {Post, "/v1/root-network/control", &handle_root_network_control},
    {Post, "/v1/accounts/list"},
    {Post, "/v1/accounts/authorized-keys"},
    {Post, "/v1/root-accounts/control"},
    {Post, "/v1/schedules/list"},
    {Post, "/v1/root-schedules/control"},
    {Post, "/v1/containers/list"},
    {Post, "/v1/root-containers/list"},
}};

}  // namespace

std::span<const Route> route_table() noexcept {
    return kRoutes;
}

}  // namespace quorvane::local_https
