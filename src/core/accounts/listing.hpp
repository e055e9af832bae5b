#pragma once

#include "core/accounts/account_error.hpp"
#include "core/accounts/account_system.hpp"
#include "core/accounts/passwd_entry.hpp"
#include "core/payloads/accounts.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvane::accounts {

inline constexpr std::size_t kMaxListedUsers = 4096;
inline constexpr std::size_t kMaxListedGroups = 4096;
// Ids below this mark system accounts and groups, whatever login.defs says.
inline constexpr std::uint32_t kFirstRegularId = 1000;

// The first passwd entry of this name (byte for byte); `NotFound` when there is none.
Result<PasswdEntry> find_passwd_entry(const AccountSystem& system, std::string_view name);

// The three account texts and the lastlog output a listing is built from.
struct AccountSources {
    std::string_view passwd;
    std::string_view group;
    std::string_view shadow;
    std::string_view lastlog;  // empty when lastlog did not run or failed
};

// Builds the listing from the texts alone; `key_count` gives each user's authorized-key count.
// A user or group that breaks its record rule, or repeats a name listed before it, is left out
// (`truncated`); the rest are sorted by name in byte order and cut at 4096 each (`truncated`),
// and must pass the listing rule (`Validation`).
Result<payloads::AccountsListingPayload> build_listing(
    const AccountSources& sources,
    std::uint16_t (*key_count)(const std::string& home, std::uint32_t uid));

// Reads passwd, group and shadow, runs lastlog and counts every user's keys; changes nothing.
Result<payloads::AccountsListingPayload> list_accounts(const AccountSystem& system);

}  // namespace quorvane::accounts
