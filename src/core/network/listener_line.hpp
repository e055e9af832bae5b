#pragma once

#include "core/payloads/network_records.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::network {

// One record of `ss -H -lntup` (protocol, state, queues, local address:port, peer, process), or
// nothing when it names no listener. The process column is a shown field: an owner list
// (`users:(...)`) is kept as printed, the line feeds a process name may hold included; any
// other column is its fields joined by one space. Either way every control character and every
// byte sequence that is not UTF-8 becomes U+FFFD.
std::optional<payloads::NetworkListenerPayload> parse_listener_line(std::string_view record);

// The records of the output, in output order: one a line, except that an owner list runs on to
// its closing parenthesis across line ends. ss reads a process name from /proc/<pid>/stat up to
// the first ")", so a name never holds one and the list's end is the first "))" after its
// `users:(`. A list that never closes leaves its line a record of its own.
std::vector<std::string_view> listener_records(std::string_view output);

// Every listener of the output, in output order; records that name none are skipped. Any bytes
// are read: an odd record costs only itself.
std::vector<payloads::NetworkListenerPayload> parse_listeners(std::string_view output);

}  // namespace quorvane::network
