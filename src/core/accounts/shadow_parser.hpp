#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::accounts {

// User name to whether the account is locked.
using LockTable = std::unordered_map<std::string, bool>;

// The shadow file's lines: a user is locked when the hash field is not empty and begins with
// "!" or "*". A line without a second field is skipped; a later line for a name replaces an
// earlier one. Nothing of the hash is kept.
LockTable parse_shadow_locks(std::string_view text);

}  // namespace quorvane::accounts
