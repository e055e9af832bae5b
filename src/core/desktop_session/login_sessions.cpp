/*
 * Picks one graphical login session for a user by running loginctl once for the listing and then
 * once per matching session. The text of each run goes to the parsing functions, and the sessions
 * that qualify are collected and ordered so that the front one is the answer. A run that cannot
 * take place aborts the search with an error, while a run that merely ends unsuccessfully counts
 * as having no answer.
 */
#include "core/desktop_session/login_sessions.hpp"

#include "core/base/unicode.hpp"

#include <algorithm>

namespace quorvane::desktop_session {
namespace {

// One loginctl run. Nothing when it ended unsuccessfully; `Io` when it could not run at all
// (missing, not startable, past its time limit or its output cap).
Result<std::optional<std::string>> run_loginctl(command::Runner& runner,
                                                std::vector<std::string> args) {
    auto out = runner.run({.tool = command::Tool::Loginctl,
                           .args = std::move(args),
                           .environment = command::Environment::Inherit});
    if (out) return std::optional<std::string>(base::to_display_lossy(out->out));
    if (out.error().kind() == command::CommandErrorKind::Failed) return std::nullopt;
    return DesktopError{DesktopErrorKind::Io, Cause::of(out.error())};
}

}  // namespace

Result<std::optional<LoginSession>> list_login_sessions(command::Runner& runner,
                                                        const payloads::UserResolvedPayload& user) {
    auto listing = run_loginctl(runner, {"list-sessions", "--no-legend", "--no-pager"});
    if (!listing) return listing.error();
    if (!*listing) return std::optional<LoginSession>{};

    std::vector<LoginSession> kept;
    for (const auto& id : parse_session_listing(**listing, user.uid, user.username)) {
        auto shown =
            run_loginctl(runner, {"show-session", id, "--no-pager", "--property=Id",
                                  "--property=User", "--property=Name", "--property=Type",
                                  "--property=Active", "--property=State", "--property=Display"});
        if (!shown) return shown.error();
        // A session may end between the listing and this call, so an unsuccessful run skips it and
        // the search goes on.
        if (!*shown) continue;
        auto session = parse_session_properties(**shown);
        if (session && qualifies(*session)) kept.push_back(std::move(*session));
    }
    // Stable, so listing order survives within each group: inactive A, active B, active C becomes
    // B, C, A and B is returned.
    std::ranges::stable_partition(kept, &LoginSession::active);
    if (kept.empty()) return std::optional<LoginSession>{};
    return std::optional<LoginSession>(std::move(kept.front()));
}

}  // namespace quorvane::desktop_session
