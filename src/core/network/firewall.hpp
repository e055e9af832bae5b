#pragma once

#include "core/network/commands.hpp"
#include "core/network/firewall_text.hpp"
#include "core/payloads/network_records.hpp"

#include <optional>
#include <vector>

namespace quorvane::network {

struct FirewallState {
    bool available = false;
    std::vector<payloads::FirewallZonePayload> zones;
};

// The firewall as the listing shows it. Never fails: no firewall-cmd or a firewall that is not
// running is "not available"; a failing active-zone query leaves it available without zones.
FirewallState read_firewall(NetworkSystem& system);

// One active zone with its ports and services, or nothing when either query fails.
std::optional<payloads::FirewallZonePayload> read_firewall_zone(NetworkSystem& system,
                                                                const ActiveZone& zone);

enum class FirewallPortMode { Open, Close, Replace };

// Changes the permanent configuration of a zone, then reloads it. Stops at the first failing
// command; nothing already done is undone.
Result<> change_firewall_port(NetworkSystem& system, const payloads::NetworkControlPayload& request,
                              FirewallPortMode mode);

}  // namespace quorvane::network
