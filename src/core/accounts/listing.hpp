#pragma once

#include "core/accounts/account_error.hpp"
#include "core/accounts/account_system.hpp"
#include "core/accounts/lastlog_parser.hpp"
#include "core/accounts/passwd_entry.hpp"
#include "core/payloads/accounts_records.hpp"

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

// The three account texts and the last logins a listing is built from.
struct AccountSources {
    std::string_view passwd;
    std::string_view group;
    std::string_view shadow;
    LastLoginTable last_logins;  // empty when neither lastlog nor its database could be read
};

// Builds the listing from the texts alone; `key_count` gives each user's authorized-key count.
// A user or group that breaks its record rule, or repeats a name listed before it, is left out
// (`truncated`); one whose name breaks the listed-name rule is also kept out of the others'
// group and member lists. The rest are sorted by name in byte order and cut at 4096 each
// (`truncated`), and must pass the listing rule (`Validation`).
Result<payloads::AccountsListingPayload> build_listing(
    const AccountSources& sources,
    std::uint16_t (*key_count)(const std::string& home, std::uint32_t uid));

// The last logins: lastlog's output, or where that tool is missing the lastlog2 database read
// by read_lastlog2. A failing or stuck lastlog leaves them empty: they are a nicety.
LastLoginTable read_last_logins(const AccountSystem& system);

// Reads passwd, group and shadow, reads the last logins and counts every user's keys; changes
// nothing.
Result<payloads::AccountsListingPayload> list_accounts(const AccountSystem& system);

}  // namespace quorvane::accounts
