#pragma once

#include "core/base/json/codec.hpp"
#include "core/payloads/control_enums.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvane::payloads {

// The request of "schedules.list": a record without fields.
struct SchedulesListPayload {};

// One change to one task. Which of the optional members an action needs is the rule's business;
// the reader requires only `action` and `enabled`.
struct ScheduleControlPayload {
    ScheduleAction action{};
    std::optional<std::string> id;
    std::optional<ScheduleKind> kind;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> schedule;
    std::optional<std::string> command;
    std::optional<std::string> user;
    bool enabled = false;
};

// One systemd timer or cron entry.
struct ScheduledTaskPayload {
    std::string id;
    ScheduleKind kind{};
    std::string name;
    std::optional<std::string> description;
    std::string schedule;
    std::optional<std::string> command;
    std::optional<std::string> user;
    bool active = false;
    bool enabled = false;
    std::optional<std::string> next_run;
    std::optional<std::string> last_run;
    std::string source;
    bool managed = false;
};

struct SchedulesListingPayload {
    std::vector<ScheduledTaskPayload> tasks;
    bool truncated = false;
};

// The action of the request and the complete listing taken after the change.
struct ScheduleControlledPayload {
    ScheduleAction action{};
    SchedulesListingPayload listing;
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Record<payloads::SchedulesListPayload> {
    static constexpr std::string_view name = "SchedulesListPayload";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<payloads::ScheduleControlPayload> {
    using T = payloads::ScheduleControlPayload;
    static constexpr std::string_view name = "ScheduleControlPayload";
    static constexpr auto fields =
        std::make_tuple(field("action", &T::action), field("id", &T::id), field("kind", &T::kind),
                        field("name", &T::name), field("description", &T::description),
                        field("schedule", &T::schedule), field("command", &T::command),
                        field("user", &T::user), field("enabled", &T::enabled));
};

template <>
struct Record<payloads::ScheduledTaskPayload> {
    using T = payloads::ScheduledTaskPayload;
    static constexpr std::string_view name = "ScheduledTaskPayload";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("kind", &T::kind), field("name", &T::name),
                        field("description", &T::description), field("schedule", &T::schedule),
                        field("command", &T::command), field("user", &T::user),
                        field("active", &T::active), field("enabled", &T::enabled),
                        field("next_run", &T::next_run), field("last_run", &T::last_run),
                        field("source", &T::source), field("managed", &T::managed));
};

template <>
struct Record<payloads::SchedulesListingPayload> {
    using T = payloads::SchedulesListingPayload;
    static constexpr std::string_view name = "SchedulesListingPayload";
    static constexpr auto fields =
        std::make_tuple(field("tasks", &T::tasks), field("truncated", &T::truncated));
};

template <>
struct Record<payloads::ScheduleControlledPayload> {
    using T = payloads::ScheduleControlledPayload;
    static constexpr std::string_view name = "ScheduleControlledPayload";
    static constexpr auto fields =
        std::make_tuple(field("action", &T::action), field("listing", &T::listing));
};

}  // namespace quorvane::json
