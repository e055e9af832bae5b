#include "core/api/route_spec.hpp"
#include "core/api/router.hpp"

#include <array>
#include <span>
#include <vector>

namespace quorvane::api {

std::span<const std::span<const Route>> route_files() noexcept {
    // One entry per route file, each listing its routes beside their handlers.
    static const std::array files{
        pairing_routes(),  revoke_routes(),    system_routes(),     desktop_routes(),
        users_routes(),    terminal_routes(),  files_routes(),      services_routes(),
        package_routes(),  processes_routes(), storage_routes(),    network_routes(),
        accounts_routes(), schedules_routes(), containers_routes(),
    };
    return files;
}

std::span<const Route> route_table() noexcept {
    // The routes of the local API in their registration order: each file's routes, as the file
    // lists them.
    static const std::vector<Route> routes = [] {
        std::vector<Route> all;
        for (const auto part : route_files()) all.insert(all.end(), part.begin(), part.end());
        return all;
    }();
    return routes;
}

}  // namespace quorvane::api
