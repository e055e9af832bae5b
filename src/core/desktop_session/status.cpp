/*
 * Answers whether a user's desktop could be viewed and controlled now, and through which back end,
 * without starting anything. It resolves the user, looks up the login session, and lets one
 * decision function map the session and a few file checks to a fixed row of answers. That row is
 * then copied into the payload, which is validated before it is returned. The file checks go
 * through the configured root, apart from the program search and the token lookup.
 */
#include "core/base/clock.hpp"
#include "core/desktop_session/desktop_session.hpp"
#include "core/desktop_session/login_sessions.hpp"
#include "core/desktop_session/restore_token.hpp"
#include "core/validation/desktop_rules.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace quorvane::desktop_session {
namespace {

using payloads::DesktopBackend;
using payloads::DesktopPermission;

// One outcome of the decision. `detail` points to a string literal in each row, so it stays valid
// after the row is returned.
struct StatusRow {
    DesktopBackend backend;
    DesktopPermission permission;
    bool view_and_control;
    bool persistent_permission;
    const char* detail;
};

// Uses stat, which follows links, so a link to a regular file counts too. Whether the file may be
// executed is not checked.
bool regular_file_at(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts an entry of any type, as the display and bus entries looked for are sockets and not
// regular files.
bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool directory_at(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An Xvfb program in some entry of the search path; an empty entry is the working directory.
bool xvfb_on_path(const DesktopSetup& setup) {
    std::string path;
    // A configured search path replaces PATH entirely; PATH is read only when none is set.
    if (setup.search_path) {
        path = *setup.search_path;
    } else {
        const char* env = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read only
        if (env == nullptr) return false;
        path = env;
    }
    std::string_view rest = path;
    // Tests the entry before looking for the end, so the last one, which has no colon after it, is
    // tried as well. For "/a:/b" the candidates are /a/Xvfb and then /b/Xvfb.
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        const auto candidate =
            entry.empty() ? std::filesystem::path("Xvfb") : std::filesystem::path(entry) / "Xvfb";
        if (regular_file_at(candidate)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// The display number: leading ":" dropped, cut at the first "."; ASCII digits only.
std::optional<std::string> display_number(std::string_view display) {
    while (display.starts_with(':')) display.remove_prefix(1);
    // ":10.0" becomes "10". "localhost:10.0" becomes "localhost:10", which the digit check
    // refuses, so a display on a named host is not taken for a local one.
    display = display.substr(0, display.find('.'));
    if (display.empty()) return std::nullopt;
    for (char c : display) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::string(display);
}

// Goes from no session to X11 to Wayland and returns at the first row that fits. A session whose
// display or bus cannot be found falls through to the last row. The order matters: the headless
// answer is given only when there is no graphical session at all.
StatusRow decide(const std::optional<LoginSession>& session, std::uint32_t uid,
                 const DesktopHostState& state) {
    using enum DesktopBackend;
    const auto& setup = state.setup;
    if (!session) {
        if (xvfb_on_path(setup)) {
            return {Headless, DesktopPermission::Ready, true, false,
                    "managed_headless_session_available"};
        }
        return {Unavailable, DesktopPermission::Unavailable, false, false, "no_graphical_session"};
    }
    const auto x11_directory = setup.root / "tmp/.X11-unix";
    if (session->type == "x11") {
        // A known display must have its own socket: ":0" needs the entry X0. Only when no display
        // was reported is the socket directory enough, so an unreadable display value does not
        // fall back to it.
        if (session->display) {
            const auto number = display_number(*session->display);
            if (number && entry_exists(x11_directory / ("X" + *number))) {
                return {X11, DesktopPermission::Ready, true, false, "x11_session_available"};
            }
        } else if (directory_at(x11_directory)) {
            return {X11, DesktopPermission::Ready, true, false, "x11_session_available"};
        }
    }
    if (session->type == "wayland") {
        // For uid 1000 this is run/user/1000/bus under the root, the same socket that a started
        // host is given as its session bus address.
        const auto bus = setup.root / "run/user" / std::to_string(uid) / "bus";
        if (entry_exists(bus)) {
            // A stored token only changes the permission: with it the desktop is reported as
            // ready, without it as waiting for the user's approval. Both rows say that the
            // permission can be kept.
            if (restore_token_stored(state.state_directory, uid)) {
                return {WaylandPortal, DesktopPermission::Ready, true, true,
                        "persistent_portal_permission"};
            }
            return {WaylandPortal, DesktopPermission::UserApprovalRequired, true, true,
                    "initial_portal_approval_required"};
        }
    }
    return {Unavailable, DesktopPermission::Unavailable, false, false,
            "graphical_session_transport_unavailable"};
}

}  // namespace

Result<payloads::DesktopStatusPayload> query_status(DesktopHostState& state,
                                                    const DesktopTools& tools,
                                                    const base::Uuid& device_id,
                                                    std::string_view execution_user) {
    auto user = accounts::resolve_execution_user(tools.runner, execution_user, tools.resolution);
    if (!user) return DesktopError{DesktopErrorKind::User, Cause::of(user.error())};
    auto session = list_login_sessions(tools.runner, *user);
    // Only a loginctl that could not be run ends the query; having no session is a normal result
    // that the decision turns into a row.
    if (!session) return session.error();
    const StatusRow row = decide(*session, user->uid, state);

    payloads::DesktopStatusPayload status;
    status.device_id = device_id;
    status.observed_at = base::system_clock()->utc_now();
    // Repeats the name the caller asked with, not the one in the resolved account.
    status.execution_user = std::string(execution_user);
    // A session whose display or bus socket is missing cannot be reached: it is answered without
    // its id, as an unavailable back end has none, while `session_active` still says that the
    // user is logged in graphically.
    if (*session && row.backend != DesktopBackend::Unavailable) status.session_id = (*session)->id;
    status.backend = row.backend;
    status.permission = row.permission;
    // Taken from the session itself and not from the row, so it can be true while the back end is
    // unavailable.
    status.session_active = session->has_value();
    status.view_available = row.view_and_control;
    status.control_available = row.view_and_control;
    status.persistent_permission_available = row.persistent_permission;
    status.codec = "h264";
    status.transport = "webrtc";
    status.detail = row.detail;
    // Runs last, on the complete payload, so a combination of fields that breaks the rules becomes
    // a Validation error and is not sent on.
    if (auto checked = validation::validate_desktop_status(status); !checked) {
        return DesktopError{DesktopErrorKind::Validation, Cause::of(checked.error())};
    }
    return status;
}

}  // namespace quorvane::desktop_session
