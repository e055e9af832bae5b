#pragma once

#include "core/network/network_error.hpp"
#include "core/payloads/network.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::network {

// One line of `ss -H -lntup` (protocol, state, queues, local address:port, peer, process), or
// nothing when the line names no listener.
std::optional<payloads::NetworkListenerPayload> parse_listener_line(std::string_view line);

// Every listener of the output, in output order; lines that name none are skipped. Output that
// is not UTF-8 is `InvalidOutput`.
Result<std::vector<payloads::NetworkListenerPayload>> parse_listeners(std::string_view output);

}  // namespace quorvane::network
