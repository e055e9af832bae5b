#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::accounts {

// User name to the text lastlog prints after it.
using LastLoginTable = std::unordered_map<std::string, std::string>;

// The output of `lastlog` without arguments under the C locale: the header line is skipped, and
// so are lines that say "Never logged in"; every other line maps its first word to the rest of
// the line after the name, trimmed. A later line for a name replaces an earlier one. Pieces that
// are not UTF-8 are ignored.
LastLoginTable parse_lastlog(std::string_view output);

}  // namespace quorvane::accounts
