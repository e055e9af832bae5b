/*
 * Answers the account requests in two layers: thin executor rows build an account system on a
 * process runner, and the answer functions do the work over whatever system they are given. Errors
 * from the accounts code are reduced to a failure code on the way out. Account listings, whether
 * asked for directly or returned after an account action, pass through one fitting step that
 * shortens them to the frame bound. Authorized keys take another path: lookup, read, validation,
 * answer.
 */
#include "core/root_helper_server/operations/accounts_rows.hpp"

#include "core/accounts/account_control.hpp"
#include "core/accounts/authorized_keys.hpp"
#include "core/accounts/listing.hpp"
#include "core/command/process_runner.hpp"
#include "core/root_helper_server/frame_fit.hpp"
#include "core/validation/accounts_rules.hpp"

#include <algorithm>

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;

namespace {

using accounts::AccountError;
using payloads::AccountsListingPayload;

// Only the kind is carried over; the cause held by the error does not reach the executor's result.
ExecutorError executor_error(const AccountError& error) noexcept {
    return {ExecutorErrorKind::Accounts, failure_code(error.kind())};
}

// The first `n` users and groups of a sorted listing, `truncated` when anything is left out.
AccountsListingPayload first_entries(const AccountsListingPayload& listing, std::size_t n) {
    AccountsListingPayload cut;
    // The count is measured against the longer list, so it is clamped for each: with 5 users and 2
    // groups, a count of 3 keeps 3 users and 2 groups.
    cut.users.assign(
        listing.users.begin(),
        listing.users.begin() + static_cast<std::ptrdiff_t>(std::min(n, listing.users.size())));
    cut.groups.assign(
        listing.groups.begin(),
        listing.groups.begin() + static_cast<std::ptrdiff_t>(std::min(n, listing.groups.size())));
    // A flag already set on the incoming listing survives, even when nothing is cut here.
    cut.truncated = listing.truncated || cut.users.size() < listing.users.size() ||
                    cut.groups.size() < listing.groups.size();
    return cut;
}

// A listing whose answer `wrap` would not fit one frame keeps the first entries of its sorted
// lists, both cut at the same count, and says `truncated`, instead of answering nothing.
template <class Wrap>
auto fitted(AccountsListingPayload listing, Wrap wrap) {
    const std::size_t longest = std::max(listing.users.size(), listing.groups.size());
    // Each probe measures the wrapped response, not the bare listing, because the bytes the
    // wrapper adds count against the frame too. At the full count the listing is measured as it
    // stands, with its own flag.
    const std::size_t n = fitting_prefix(longest, [&](std::size_t count) {
        return encoded_size(wrap(count == longest ? listing : first_entries(listing, count)));
    });
    // A count below the longer list's length drops at least one entry, so the cut listing is
    // marked truncated. Two empty lists give a longest of 0 and go out unchanged.
    if (n < longest) return wrap(first_entries(listing, n));
    return wrap(std::move(listing));
}

}  // namespace

RootHelperFailureCode failure_code(accounts::AccountErrorKind kind) noexcept {
    using enum accounts::AccountErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case Invalid: return Code::Invalid;
    case NotFound: return Code::NotFound;
    case Forbidden: return Code::Forbidden;
    case CommandFailed: return Code::Failed;
    case Validation: return Code::Invalid;
    case Io: return Code::Failed;
    }
    // Reached only if the kind holds a value outside the enumerators.
    return Code::Failed;
}

BranchResult<request::AccountsList> answer_accounts_list(const accounts::AccountSystem& system) {
    auto listing = accounts::list_accounts(system);
    if (!listing) return executor_error(listing.error());
    return fitted(std::move(*listing), [](AccountsListingPayload fitting) {
        return response::AccountsListing{std::move(fitting)};
    });
}

BranchResult<request::AuthorizedKeys> answer_authorized_keys(const accounts::AccountSystem& system,
                                                             const std::string& username) {
    // The name is looked up first: one without an entry is "not_found" whatever it looks like.
    auto entry = accounts::find_passwd_entry(system, username);
    if (!entry) return executor_error(entry.error());
    // Home and uid come from the entry just found, so the request supplies nothing but the name.
    auto keys = accounts::read_user_authorized_keys(entry->home, entry->uid);
    if (!keys) return executor_error(keys.error());
    payloads::AuthorizedKeysPayload payload{username, std::move(*keys)};
    // The check runs on the finished payload, name and keys together; a failure is turned into an
    // account error so that it goes through the same code table and answers Invalid.
    if (auto checked = validation::validate_authorized_keys(payload); !checked) {
        return executor_error(
            AccountError{accounts::AccountErrorKind::Validation, Cause::of(checked.error())});
    }
    return response::AuthorizedKeys{std::move(payload)};
}

BranchResult<request::AccountControl> answer_account_control(
    const accounts::AccountSystem& system, const payloads::AccountControlPayload& request) {
    auto controlled = accounts::control_account(system, request);
    if (!controlled) return executor_error(controlled.error());
    // The action is captured by value, as the wrapper runs once per size probe and again for the
    // final answer.
    const auto action = controlled->action;
    return fitted(std::move(controlled->listing), [action](AccountsListingPayload fitting) {
        return response::AccountControlled{{action, std::move(fitting)}};
    });
}

BranchResult<request::AccountsList> list_accounts(request::AccountsList&&, RootHelperState&) {
    // The runner is declared first so that it outlives the temporary account system built on it;
    // the shared state's runner is not used here.
    command::ProcessRunner runner;
    return answer_accounts_list(accounts::AccountSystem{runner});
}

BranchResult<request::AuthorizedKeys> read_authorized_keys(request::AuthorizedKeys&& request,
                                                           RootHelperState&) {
    command::ProcessRunner runner;
    return answer_authorized_keys(accounts::AccountSystem{runner}, request.username);
}

BranchResult<request::AccountControl> control_account(request::AccountControl&& request,
                                                      RootHelperState&) {
    command::ProcessRunner runner;
    return answer_account_control(accounts::AccountSystem{runner}, request.request);
}

}  // namespace quorvane::root_helper_server
