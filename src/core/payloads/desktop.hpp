#pragma once

#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::payloads {

enum class DesktopBackend { WaylandPortal, X11, Headless, Unavailable };

enum class DesktopPermission { Ready, UserApprovalRequired, SessionLocked, Unavailable };

struct DesktopStatusQueryPayload {
    std::string execution_user;
};

struct DesktopDisplayPayload {
    std::string id;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
};

struct DesktopStatusPayload {
    base::Uuid device_id;
    base::DateTime observed_at;
    std::string execution_user;
    std::optional<std::string> session_id;  // the login session as loginctl names it
    DesktopBackend backend = DesktopBackend::Unavailable;
    DesktopPermission permission = DesktopPermission::Unavailable;
    bool session_active = false;
    bool view_available = false;
    bool control_available = false;
    bool persistent_permission_available = false;
    std::string codec;
    std::string transport;
    std::vector<DesktopDisplayPayload> displays;
    std::optional<std::string> detail;
};

struct DesktopStartPayload {
    base::Uuid session_id;  // chosen by the client; names the desktop session
    std::string execution_user;
    std::string offer_sdp;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frames_per_second = 0;
    std::uint32_t bitrate = 0;  // bits per second
};

struct DesktopStartedPayload {
    base::Uuid session_id;
    std::string answer_sdp;
    DesktopBackend backend = DesktopBackend::Unavailable;
    std::string codec;
};

struct DesktopStopPayload {
    base::Uuid session_id;
};

struct DesktopStoppedPayload {
    base::Uuid session_id;
};

// The one request line the root helper writes to a desktop session host.
struct DesktopSessionRequest {
    DesktopStartPayload payload;
    std::optional<std::string> restore_token;  // the user's stored restore token
};

// The one reply line of a desktop session host.
struct DesktopSessionResponse {
    std::optional<std::string> restore_token;  // to store for the user's next start
    std::optional<DesktopStartedPayload> started;
    std::optional<std::string> error;  // why the host could not start
};

}  // namespace quorvane::payloads
