#pragma once

#include "core/accounts/account_error.hpp"
#include "core/accounts/account_system.hpp"
#include "core/command/tool.hpp"
#include "core/payloads/accounts_records.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::accounts {

// Appends `flag` and `value` as two arguments when the value is present, else nothing.
void push_flag_with_value(std::vector<std::string>& args, std::string_view flag,
                          const std::optional<std::string>& value);

// The `CommandFailed` error of a tool's standard error: decoded with invalid UTF-8 replaced,
// trimmed at both ends and cut to its first 512 characters. It stays in the helper.
AccountError failure_from_stderr(std::string_view err);

// Runs one account tool with `args` under the C locale, nothing on standard input and its
// output discarded, killed with its process group after `timeout`. A tool that exits without
// success or runs out of time is `CommandFailed`; one that cannot be run is `Io`.
Result<> run_account_command(const AccountSystem& system, command::Tool tool,
                             std::vector<std::string> args, std::chrono::milliseconds timeout);

// gpasswd with `flag`, the user name and the group name; either name absent is `Invalid`.
Result<> run_gpasswd(const AccountSystem& system, const payloads::AccountControlPayload& request,
                     std::string_view flag);

// Carries out one account action after checking the request with the account-control rule
// (`Validation`, nothing run), then answers with the listing taken afterwards. A failing step
// ends the action without undoing earlier steps; a change whose listing then fails answers
// the listing's error although the change stays made.
Result<payloads::AccountControlledPayload> control_account(
    const AccountSystem& system, const payloads::AccountControlPayload& request);

}  // namespace quorvane::accounts
