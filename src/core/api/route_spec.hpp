#pragma once

#include "core/api/router.hpp"
#include "core/protocol/capabilities.hpp"
#include "core/protocol/message_kinds.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace quorvane::api {

// The constants of one route, declared beside its handler: the route table takes the method and
// path from here, and the handler authenticates against the same values. The two unsigned
// pairing routes authenticate nothing; their specs have no capability.
struct RouteSpec {
    Method method;
    std::string_view path;                       // the literal that is also signed
    std::optional<std::string_view> capability;  // required by authentication, or none
    bool recheck_root = false;                   // kTerminalRoot right after authentication
    protocol::MessageKinds kinds;
};

// The line that binds `handler` to its route. A route whose body returns its result is bound
// through `answered<&body>` of route_frame.hpp, which answers that result.
constexpr Route bind_route(const RouteSpec& spec, Handler handler) noexcept {
    return {spec.method, spec.path, handler, spec.kinds};
}

// The routes of each route file, in the file's order, each bound beside its handler; the route
// table joins these lists.
std::span<const Route> pairing_routes() noexcept;
std::span<const Route> revoke_routes() noexcept;
std::span<const Route> system_routes() noexcept;
std::span<const Route> desktop_routes() noexcept;
std::span<const Route> users_routes() noexcept;
std::span<const Route> terminal_routes() noexcept;
std::span<const Route> files_routes() noexcept;
std::span<const Route> services_routes() noexcept;
std::span<const Route> package_routes() noexcept;
std::span<const Route> processes_routes() noexcept;
std::span<const Route> storage_routes() noexcept;
std::span<const Route> network_routes() noexcept;
std::span<const Route> accounts_routes() noexcept;
std::span<const Route> schedules_routes() noexcept;
std::span<const Route> containers_routes() noexcept;

// The route files' lists in the local API's registration order: route_table() is their join.
std::span<const std::span<const Route>> route_files() noexcept;

}  // namespace quorvane::api
