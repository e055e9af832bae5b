#pragma once

#include <string_view>

namespace quorvane::base {

// The agent's version, as it announces itself on the network, in pairing, in its identity and
// in `--version`.
inline constexpr std::string_view kAgentVersion = "1.0.0";

}  // namespace quorvane::base
