#pragma once

#include "core/command/runner.hpp"
#include "core/root_helper/root_helper_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::root_helper_server {

// The account whose processes are the only peers the helper serves.
inline constexpr std::string_view kAgentAccount = "quorvane-agent";

// Runs /usr/bin/id with `args` and reads the number it prints. A program that cannot be started
// or waited for is `Io`; one that fails, is killed or prints anything but one unsigned 32-bit
// number is `IdentityLookup`.
root_helper::Result<std::uint32_t> query_id_u32(command::Runner& runner,
                                                std::vector<std::string> args);

// The number printed by id: Unicode white space around it, then an optional "+" and decimal digits
// only, at most 4,294,967,295.
std::optional<std::uint32_t> parse_id_output(std::string_view output);

}  // namespace quorvane::root_helper_server
