#pragma once

#include "core/api/router.hpp"
#include "core/protocol/capabilities.hpp"
#include "core/protocol/message_kinds.hpp"

#include <optional>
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

// The route table's line that binds `handler` to its route.
constexpr Route bind_route(const RouteSpec& spec, Handler handler) noexcept {
    return {spec.method, spec.path, handler};
}

}  // namespace quorvane::api
