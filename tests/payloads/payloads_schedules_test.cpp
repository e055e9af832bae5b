/*
 * Checks the JSON forms of scheduled tasks, their listing and the request that changes them. Two
 * sample tasks, one of each kind, are round-tripped alone, together in a listing, and with that
 * listing nested in a controlled answer. Control requests are given in several shapes and must
 * lead to one normalized text or to an exact error message. Optional members may be omitted on
 * reading but are written as null, while the enabled flag must be given each time.
 */
#include "core/payloads/schedules_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

// A task with most optional members set; last_run is the one left null.
constexpr std::string_view kTimer =
    R"({"id":"quorvane-schedule-00112233445566778899aabbccddeeff.timer","kind":"systemd_timer",)"
    R"("name":"Nightly backup","description":"Copies /srv","schedule":"*-*-* 02:00:00",)"
    R"("command":"/usr/local/bin/backup","user":"backup","active":true,"enabled":true,)"
    R"("next_run":"Wed 2026-12-16 02:00:00 UTC","last_run":null,)"
    R"("source":"/etc/systemd/system/quorvane-schedule-00112233445566778899aabbccddeeff.timer",)"
    R"("managed":true})";

// The opposite case, where description and both run times are null and all three flags are false.
// False must still be written and not be treated as absent.
constexpr std::string_view kCron =
    R"({"id":"cron-sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
    R"("kind":"cron","name":"logrotate","description":null,"schedule":"0 4 * * *",)"
    R"("command":"/usr/sbin/logrotate /etc/logrotate.conf","user":"root","active":false,)"
    R"("enabled":false,"next_run":null,"last_run":null,"source":"/etc/crontab","managed":false})";

TEST(SchedulePayloads, RoundTrips) {
    expect_round_trip<ScheduledTaskPayload>(kTimer);
    expect_round_trip<ScheduledTaskPayload>(kCron);
    // Built once and reused, so the nested listing in the controlled answer is exactly the text
    // that also passes alone.
    const std::string listing = std::string(R"({"tasks":[)") + std::string(kTimer) + "," +
                                std::string(kCron) + R"(],"truncated":false})";
    expect_round_trip<SchedulesListingPayload>(listing);
    expect_round_trip<ScheduleControlledPayload>(R"({"action":"run_now","listing":)" + listing +
                                                 "}");
    // A create request has no id yet and carries null in its place.
    expect_round_trip<ScheduleControlPayload>(
        R"({"action":"create","id":null,"kind":"cron","name":"n","description":null,)"
        R"("schedule":"0 2 * * *","command":"/bin/true","user":"root","enabled":true})");
    expect_round_trip<SchedulesListPayload>("{}");
}

TEST(SchedulePayloads, ControlRequestForms) {
    // The expected result for the accepted forms below: nine members in fixed order, six of them
    // null.
    const std::string delete_request =
        R"({"action":"delete","id":"cron:00ff","kind":null,"name":null,"description":null,)"
        R"("schedule":null,"command":null,"user":null,"enabled":false})";
    // Omitted and null optionals give the same result, but enabled has no default: leaving it out
    // is a missing field and null is a type error. The array form keeps a slot for each absent
    // member, so dropping the last value leaves eight of nine and is refused. The action must be
    // given by name, since a number is not taken as an index. A repeated member is an error and
    // neither value wins.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"only action, id and enabled", R"({"action":"delete","id":"cron:00ff","enabled":false})",
         delete_request},
        {"kind null reads as absent",
         R"({"kind":null,"action":"delete","id":"cron:00ff","enabled":false})", delete_request},
        {"unknown member ignored",
         R"({"action":"delete","note":{"a":[1]},"id":"cron:00ff","enabled":false})",
         delete_request},
        {"array form in member order",
         R"(["delete","cron:00ff",null,null,null,null,null,null,false])", delete_request},
        {"array missing enabled", R"(["delete","cron:00ff",null,null,null,null,null,null])",
         "error: invalid length 8, expected struct ScheduleControlPayload with 9 elements"},
        {"without enabled", R"({"action":"delete","id":"cron:00ff"})",
         "error: missing field `enabled`"},
        {"enabled null", R"({"action":"delete","id":"cron:00ff","enabled":null})",
         "error: invalid type: unit value, expected a boolean"},
        {"action as its index", R"({"action":5,"id":"cron:00ff","enabled":false})",
         "error: invalid type: integer `5`, expected a string"},
        {"text given as a number", R"({"action":"delete","id":7,"enabled":false})",
         "error: invalid type: integer `7`, expected a string"},
        {"enabled twice", R"({"action":"delete","enabled":true,"enabled":false})",
         "error: duplicate field `enabled`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<ScheduleControlPayload>(c.text), c.want);
    }
    // With this option the action may also be an object whose single key is its name. The result
    // is the same text as for the plain string.
    const json::ReadOptions object_form{.enum_object_form = true};
    EXPECT_EQ(rewritten<ScheduleControlPayload>(
                  R"({"action":{"delete":null},"id":"cron:00ff","enabled":false})", object_form),
              delete_request);
}

TEST(SchedulePayloads, TaskReadWithoutOptionalsWritesThemAsNull) {
    // The input omits description, command, user and both run times. Each returns as null in its
    // fixed position, not at the end.
    EXPECT_EQ(rewritten<ScheduledTaskPayload>(
                  R"({"id":"a","kind":"cron","name":"n","schedule":"@daily","active":true,)"
                  R"("enabled":true,"source":"/etc/crontab","managed":false})"),
              R"({"id":"a","kind":"cron","name":"n","description":null,"schedule":"@daily",)"
              R"("command":null,"user":null,"active":true,"enabled":true,"next_run":null,)"
              R"("last_run":null,"source":"/etc/crontab","managed":false})");
    // The same input without managed fails: the flag is required and is not assumed to be false.
    EXPECT_EQ(rewritten<ScheduledTaskPayload>(
                  R"({"id":"a","kind":"cron","name":"n","schedule":"@daily","active":true,)"
                  R"("enabled":true,"source":"/etc/crontab"})"),
              "error: missing field `managed`");
}

}  // namespace
}  // namespace quorvane::payloads
