#include "core/api/route_spec.hpp"
#include "core/api/router.hpp"

#include <initializer_list>
#include <span>
#include <vector>

namespace quorvane::api {

std::span<const Route> route_table() noexcept {
    // The routes of the local API in their registration order: each file's routes, as the file
    // lists them beside their handlers.
    static const std::vector<Route> routes = [] {
        std::vector<Route> all;
        for (std::span<const Route> part : {
                 pairing_routes(),
                 revoke_routes(),
                 system_routes(),
                 desktop_routes(),
                 users_routes(),
                 terminal_routes(),
                 files_routes(),
                 services_routes(),
                 package_routes(),
                 processes_routes(),
                 storage_routes(),
                 network_routes(),
                 accounts_routes(),
                 schedules_routes(),
                 containers_routes(),
             }) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }();
    return routes;
}

}  // namespace quorvane::api
