#pragma once

#include "core/health/health_error.hpp"

#include <cstdint>
#include <string_view>

namespace quorvane::health {

struct NetworkCounters {
    std::uint64_t received_bytes = 0;
    std::uint64_t transmitted_bytes = 0;
};

// The byte counters of every interface but `lo`, summed, from the text of /proc/net/dev.
Result<NetworkCounters> parse_net_dev(std::string_view text);

}  // namespace quorvane::health
