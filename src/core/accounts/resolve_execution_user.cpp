/*
 * Turns a user name into an account record by asking getent and then narrowing the answer. Each
 * stage returns at the first failure, so the UID and shell tests see only a record that was parsed
 * and validated. The runner does the lookup and enforces the time and output bounds.
 */
#include "core/accounts/resolve_execution_user.hpp"

#include "core/accounts/getent_passwd.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/users_rules.hpp"

#include <string>

namespace quorvane::accounts {

using user_worker::UserWorkerError;
using user_worker::UserWorkerErrorKind;

namespace {

// The slash in each suffix makes the whole file name count: "/usr/sbin/nologin" and "/bin/false"
// are refused, "/opt/mynologin" passes, and so does an empty shell.
bool is_login_shell(std::string_view shell) noexcept {
    return !shell.ends_with("/nologin") && !shell.ends_with("/false");
}

}  // namespace

user_worker::Result<payloads::UserResolvedPayload> resolve_execution_user(
    command::Runner& runner, std::string_view username, const ResolutionSetup& setup) {
    if (!validation::check_username(username)) return UserWorkerErrorKind::InvalidUsername;

    command::Invocation lookup;
    lookup.tool = command::Tool::Getent;
    lookup.args = {"passwd", std::string(username)};
    lookup.timeout = setup.lookup_timeout;
    lookup.output_cap = setup.lookup_output_cap;
    lookup.stop_at_cap = true;
    lookup.environment = command::Environment::Inherit;
    auto looked_up = runner.run(lookup);
    if (!looked_up) {
        // getent's status for an unknown name, and any other unsuccessful end of it.
        // A lookup past its time or output bound is `Io`, never "no such user".
        if (looked_up.error().kind() == command::CommandErrorKind::Failed) {
            return UserWorkerErrorKind::NotFound;
        }
        return UserWorkerError{UserWorkerErrorKind::Io, Cause::of(looked_up.error())};
    }
    // Checked before parsing, because output cut at the cap may end in the middle of a line.
    if (looked_up->truncated) {
        return UserWorkerError{UserWorkerErrorKind::Io, Cause::text("lookup output too large")};
    }

    auto user = parse_getent_passwd(looked_up->out, username);
    if (!user) return user.error();
    if (!validation::validate_resolved_user(*user)) return UserWorkerErrorKind::InvalidAccount;
    // UID_MIN itself passes: with a minimum of 1000, uid 999 is refused and 1000 goes on to the
    // shell test.
    if (user->uid < read_uid_min(setup.login_defs) || !is_login_shell(user->shell)) {
        return UserWorkerErrorKind::NotLoginUser;
    }
    return user;
}

}  // namespace quorvane::accounts
