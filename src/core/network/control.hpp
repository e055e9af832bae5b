#pragma once

#include "core/network/commands.hpp"
#include "core/payloads/network_records.hpp"

#include <string>
#include <vector>

namespace quorvane::network {

// The tool and arguments of one link, address, route or DNS action; `MissingParameter` when a
// member it needs is absent. The DNS tool is resolvectl when installed, else nmcli; for nmcli an
// interface named like its help option ("h" to "help" after up to two dashes) is `Validation`
// ("network.interface.name") and nothing is built.
struct ControlCommand {
    command::Tool tool{};
    std::vector<std::string> args;
};
Result<ControlCommand> control_command(NetworkSystem& system,
                                       const payloads::NetworkControlPayload& request);

// Checks the request, makes the one change and answers with the listing taken after it. A
// failing listing fails the call although the change stays made.
Result<payloads::NetworkControlledPayload> control_network(
    NetworkSystem& system, const payloads::NetworkControlPayload& request);

}  // namespace quorvane::network
