#pragma once

#include "core/network/network_error.hpp"
#include "core/payloads/network_records.hpp"

#include <string_view>
#include <vector>

namespace quorvane::network {

// The interfaces of `ip -j address show`: one record per interface, its inet and inet6
// addresses in output order, sorted by index. Any departure from the expected records (a key
// given twice, a null where none is allowed, an address entry without `local`, no array at all)
// is `InvalidJson`.
Result<std::vector<payloads::NetworkInterfacePayload>> read_ip_interfaces(std::string_view text);

// The routes of `ip -j -4|-6 route show table all`, in output order, each with `family`.
Result<std::vector<payloads::NetworkRoutePayload>> read_ip_routes(std::string_view text,
                                                                  std::string_view family);

}  // namespace quorvane::network
