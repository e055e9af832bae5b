#pragma once

#include "core/base/json/codec.hpp"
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

// The wire forms, one declaration per record for reader and writer. Optional values are
// written as null, never left out.
namespace quorvane::json {

template <>
struct Enum<payloads::DesktopBackend> {
    static constexpr auto values = std::to_array<EnumName<payloads::DesktopBackend>>(
        {{payloads::DesktopBackend::WaylandPortal, "wayland_portal"},
         {payloads::DesktopBackend::X11, "x11"},
         {payloads::DesktopBackend::Headless, "headless"},
         {payloads::DesktopBackend::Unavailable, "unavailable"}});
};

template <>
struct Enum<payloads::DesktopPermission> {
    static constexpr auto values = std::to_array<EnumName<payloads::DesktopPermission>>(
        {{payloads::DesktopPermission::Ready, "ready"},
         {payloads::DesktopPermission::UserApprovalRequired, "user_approval_required"},
         {payloads::DesktopPermission::SessionLocked, "session_locked"},
         {payloads::DesktopPermission::Unavailable, "unavailable"}});
};

template <>
struct Record<payloads::DesktopStatusQueryPayload> {
    using T = payloads::DesktopStatusQueryPayload;
    static constexpr std::string_view name = "DesktopStatusQueryPayload";
    static constexpr auto fields = std::make_tuple(field("execution_user", &T::execution_user));
};

template <>
struct Record<payloads::DesktopDisplayPayload> {
    using T = payloads::DesktopDisplayPayload;
    static constexpr std::string_view name = "DesktopDisplayPayload";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name), field("width", &T::width),
                        field("height", &T::height), field("primary", &T::primary));
};

template <>
struct Record<payloads::DesktopStatusPayload> {
    using T = payloads::DesktopStatusPayload;
    static constexpr std::string_view name = "DesktopStatusPayload";
    static constexpr auto fields = std::make_tuple(
        field("device_id", &T::device_id), field("observed_at", &T::observed_at),
        field("execution_user", &T::execution_user), optional_field("session_id", &T::session_id),
        field("backend", &T::backend), field("permission", &T::permission),
        field("session_active", &T::session_active), field("view_available", &T::view_available),
        field("control_available", &T::control_available),
        field("persistent_permission_available", &T::persistent_permission_available),
        field("codec", &T::codec), field("transport", &T::transport),
        field("displays", &T::displays), optional_field("detail", &T::detail));
};

template <>
struct Record<payloads::DesktopStartPayload> {
    using T = payloads::DesktopStartPayload;
    static constexpr std::string_view name = "DesktopStartPayload";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id), field("execution_user", &T::execution_user),
        field("offer_sdp", &T::offer_sdp), field("width", &T::width), field("height", &T::height),
        field("frames_per_second", &T::frames_per_second), field("bitrate", &T::bitrate));
};

template <>
struct Record<payloads::DesktopStartedPayload> {
    using T = payloads::DesktopStartedPayload;
    static constexpr std::string_view name = "DesktopStartedPayload";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("answer_sdp", &T::answer_sdp),
                        field("backend", &T::backend), field("codec", &T::codec));
};

template <>
struct Record<payloads::DesktopStopPayload> {
    using T = payloads::DesktopStopPayload;
    static constexpr std::string_view name = "DesktopStopPayload";
    static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id));
};

template <>
struct Record<payloads::DesktopStoppedPayload> {
    using T = payloads::DesktopStoppedPayload;
    static constexpr std::string_view name = "DesktopStoppedPayload";
    static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id));
};

template <>
struct Record<payloads::DesktopSessionRequest> {
    using T = payloads::DesktopSessionRequest;
    static constexpr std::string_view name = "DesktopSessionRequest";
    static constexpr auto fields = std::make_tuple(
        field("payload", &T::payload), optional_field("restore_token", &T::restore_token));
};

template <>
struct Record<payloads::DesktopSessionResponse> {
    using T = payloads::DesktopSessionResponse;
    static constexpr std::string_view name = "DesktopSessionResponse";
    static constexpr auto fields =
        std::make_tuple(optional_field("restore_token", &T::restore_token),
                        optional_field("started", &T::started), optional_field("error", &T::error));
};

}  // namespace quorvane::json
