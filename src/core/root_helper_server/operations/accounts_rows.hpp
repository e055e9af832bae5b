#pragma once

// The account operations of the executor: the listing, one user's authorized keys and the
// eleven account actions, each answered with its response or a failure code alone.

#include "core/accounts/account_error.hpp"
#include "core/accounts/account_system.hpp"
#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

// The failure table of the account operations.
root_helper::RootHelperFailureCode failure_code(accounts::AccountErrorKind kind) noexcept;

// The branches over a given account system (tests point it at a runner and an /etc of their
// own); the executor rows below run them on /etc with the process runner.
BranchResult<root_helper::request::AccountsList> answer_accounts_list(
    const accounts::AccountSystem& system);
BranchResult<root_helper::request::AuthorizedKeys> answer_authorized_keys(
    const accounts::AccountSystem& system, const std::string& username);
BranchResult<root_helper::request::AccountControl> answer_account_control(
    const accounts::AccountSystem& system, const payloads::AccountControlPayload& request);

BranchResult<root_helper::request::AccountsList> list_accounts(
    root_helper::request::AccountsList&& request, RootHelperState& state);
BranchResult<root_helper::request::AuthorizedKeys> read_authorized_keys(
    root_helper::request::AuthorizedKeys&& request, RootHelperState& state);
BranchResult<root_helper::request::AccountControl> control_account(
    root_helper::request::AccountControl&& request, RootHelperState& state);

}  // namespace quorvane::root_helper_server
