#pragma once

#include "core/network/commands.hpp"
#include "core/payloads/network_records.hpp"

namespace quorvane::network {

// The caps of the listing; beyond them the rest is dropped and `truncated` set.
inline constexpr std::size_t kMaxListedInterfaces = 256;
inline constexpr std::size_t kMaxListedRoutes = 2048;  // both families together, IPv4 first
inline constexpr std::size_t kMaxListedListeners = 2048;

// The machine's network state now: interfaces, routes of every table, listeners, resolver
// configuration and firewall, checked by the listing rule before it is returned.
Result<payloads::NetworkListingPayload> list_network(NetworkSystem& system);

}  // namespace quorvane::network
