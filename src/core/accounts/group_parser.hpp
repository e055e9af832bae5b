#pragma once

#include "core/accounts/passwd_entry.hpp"

#include <optional>
#include <string_view>

namespace quorvane::accounts {

// One group line of exactly four fields with a numeric gid, or nothing. Members are the
// pieces of the last field split at ",", empty pieces dropped, nothing trimmed.
std::optional<GroupEntry> parse_group_line(std::string_view line);

}  // namespace quorvane::accounts
