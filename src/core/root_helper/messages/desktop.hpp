#pragma once

// The desktop messages: a login user's desktop status and the start and stop of a session host.

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"
#include "core/payloads/desktop_records.hpp"
#include "core/root_helper/messages/shared.hpp"

#include <string>

namespace quorvane::root_helper {

namespace response {

struct DesktopStarted {
    payloads::DesktopStartedPayload payload;
};
struct DesktopStatus {
    payloads::DesktopStatusPayload payload;
};
struct DesktopStopped {
    payloads::DesktopStoppedPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct DesktopStart {
    using Answer = response::DesktopStarted;
    base::Uuid owner;
    payloads::DesktopStartPayload request;
};
struct DesktopStatus {
    using Answer = response::DesktopStatus;
    base::Uuid device_id;
    std::string execution_user;  // required here
};
struct DesktopStop {
    using Answer = response::DesktopStopped;
    base::Uuid owner;
    payloads::DesktopStopPayload request;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::DesktopStart> {
    using T = root_helper::request::DesktopStart;
    static constexpr std::string_view name = "DesktopStart";
    static constexpr std::string_view tag = "desktop_start";
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("request", &T::request));
};
template <>
struct Record<root_helper::request::DesktopStatus> {
    using T = root_helper::request::DesktopStatus;
    static constexpr std::string_view name = "DesktopStatus";
    static constexpr std::string_view tag = "desktop_status";
    static constexpr auto fields = std::make_tuple(field("device_id", &T::device_id),
                                                   field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::DesktopStop> {
    using T = root_helper::request::DesktopStop;
    static constexpr std::string_view name = "DesktopStop";
    static constexpr std::string_view tag = "desktop_stop";
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("request", &T::request));
};
template <>
struct Record<root_helper::response::DesktopStarted>
    : RootHelperPayloadRecord<root_helper::response::DesktopStarted> {
    static constexpr std::string_view name = "DesktopStarted";
    static constexpr std::string_view tag = "desktop_started";
};
template <>
struct Record<root_helper::response::DesktopStatus>
    : RootHelperPayloadRecord<root_helper::response::DesktopStatus> {
    static constexpr std::string_view name = "DesktopStatus";
    static constexpr std::string_view tag = "desktop_status";
};
template <>
struct Record<root_helper::response::DesktopStopped>
    : RootHelperPayloadRecord<root_helper::response::DesktopStopped> {
    static constexpr std::string_view name = "DesktopStopped";
    static constexpr std::string_view tag = "desktop_stopped";
};

}  // namespace quorvane::json
