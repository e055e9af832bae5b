#pragma once

// The schedule messages: the listing of timers and cron entries and one change.

#include "core/base/json/codec.hpp"
#include "core/payloads/schedules_records.hpp"
#include "core/root_helper/messages/shared.hpp"

namespace quorvane::root_helper {

namespace response {

struct SchedulesListing {
    payloads::SchedulesListingPayload payload;
};
struct ScheduleControlled {
    payloads::ScheduleControlledPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct SchedulesList {
    using Answer = response::SchedulesListing;
};
struct ScheduleControl {
    using Answer = response::ScheduleControlled;
    payloads::ScheduleControlPayload request;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::SchedulesList> {
    static constexpr std::string_view name = "SchedulesList";
    static constexpr std::string_view tag = "schedules_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::ScheduleControl> {
    using T = root_helper::request::ScheduleControl;
    static constexpr std::string_view name = "ScheduleControl";
    static constexpr std::string_view tag = "schedule_control";
    static constexpr auto fields = std::make_tuple(field("request", &T::request));
};
template <>
struct Record<root_helper::response::SchedulesListing>
    : RootHelperPayloadRecord<root_helper::response::SchedulesListing> {
    static constexpr std::string_view name = "SchedulesListing";
    static constexpr std::string_view tag = "schedules_listing";
};
template <>
struct Record<root_helper::response::ScheduleControlled>
    : RootHelperPayloadRecord<root_helper::response::ScheduleControlled> {
    static constexpr std::string_view name = "ScheduleControlled";
    static constexpr std::string_view tag = "schedule_controlled";
};

}  // namespace quorvane::json
