#pragma once

#include "core/payloads/accounts_records.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/validation_error.hpp"

#include <string_view>

namespace quorvane::validation {

// A group name: bounded to 32 characters, first byte a lower-case letter, "_" or "-", then
// lower-case letters, digits, "_" or "-"; InvalidField "accounts.group.name".
Result<> check_group_name(std::string_view text);

// One authorized-keys line: bounded to 16384 characters, and its first word one of the key types
// that OpenSSH writes; nothing after the first word is examined. A line that starts with key
// options is refused. InvalidField "accounts.authorized_key".
Result<> check_authorized_key(std::string_view line);

// The answer of an authorized-keys query.
Result<> validate_authorized_keys(const payloads::AuthorizedKeysPayload& payload);

// Checked by the HTTPS handler and again by the root helper before it acts: every field that is
// present, then the fields the action requires.
Result<> validate_account_control(const payloads::AccountControlPayload& payload);

// Leaves out the users and groups that break their record rules (names by the listed-account
// rule, which takes every name the databases may hold) or repeat a name kept before them.
LeftOut leave_out_invalid_accounts(payloads::AccountsListingPayload& listing);

// Checked wherever an accounts listing is built or passed on.
Result<> validate_accounts_listing(const payloads::AccountsListingPayload& listing);

}  // namespace quorvane::validation
