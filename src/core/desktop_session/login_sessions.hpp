#pragma once

// Which graphical login session of a user a desktop can reach, as loginctl tells it.

#include "core/command/runner.hpp"
#include "core/desktop_session/desktop_error.hpp"
#include "core/payloads/users_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::desktop_session {

struct LoginSession {
    std::string id;  // 1 to 128 ASCII letters and digits
    std::uint32_t uid = 0;
    std::string name;
    std::string type;   // "x11" or "wayland"
    std::string state;  // "active" or "online"
    bool active = false;
    std::optional<std::string> display;  // absent when missing or empty
};

// The session ids of `list-sessions --no-legend` lines whose uid column (second field) and user
// column (third field) both match, in listing order; ids that are empty, longer than 128 bytes or
// not ASCII letters and digits are left out, so nothing is ever run for them.
std::vector<std::string> parse_session_listing(std::string_view output, std::uint32_t uid,
                                               std::string_view username);

// The session of one `show-session` output of Key=value lines, or nothing when a required
// property is missing or `User` is not a number. Qualification (type and state) is not decided
// here.
std::optional<LoginSession> parse_session_properties(std::string_view output);

// Whether a parsed session can carry a desktop: type "x11" or "wayland", state "active" or
// "online".
bool qualifies(const LoginSession& session) noexcept;

// The user's graphical session: every listed session of theirs shown in listing order, the
// qualifying ones kept, active ones first. None when loginctl's listing ends unsuccessfully or
// nothing qualifies; a failing `show-session` drops only that session. `Io` when loginctl cannot
// be run at all.
Result<std::optional<LoginSession>> list_login_sessions(command::Runner& runner,
                                                        const payloads::UserResolvedPayload& user);

}  // namespace quorvane::desktop_session
