/*
 * Checks the JSON forms of the process listing, its records and the request that acts on a
 * process. Complete texts must come back unchanged; the remaining inputs go through rewritten,
 * which returns the output text or an error string to compare. A control request names its process
 * by pid and start time together, and both are required along with the action. Records write an
 * absent parent or command line as null.
 */
#include "core/payloads/processes_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

// Both optional members, parent_pid and command_line, have values here, and the record is used as
// the single element of a listing.
constexpr std::string_view kRecord =
    R"({"pid":812,"parent_pid":1,"start_time_ticks":4411,"user":"root","state":"Ss",)"
    R"("cpu_percent_tenths":123,"resident_memory_bytes":7340032,"elapsed_seconds":3600,)"
    R"("thread_count":1,"command":"sshd","command_line":"sshd: /usr/sbin/sshd -D"})";

TEST(ProcessPayloads, RoundTrips) {
    expect_round_trip<ProcessesListingPayload>(std::string(R"({"processes":[)") +
                                               std::string(kRecord) + R"(],"truncated":false})");
    // Without a parent or a command line both members are still written, as null.
    expect_round_trip<ProcessRecordPayload>(
        R"({"pid":1,"parent_pid":null,"start_time_ticks":2,"user":"root","state":"S",)"
        R"("cpu_percent_tenths":0,"resident_memory_bytes":0,"elapsed_seconds":0,)"
        R"("thread_count":1,"command":"systemd","command_line":null})");
    // These are the largest values of u32 and u64. The start time would lose digits if it passed
    // through a double, so the exact text also shows that it is handled as an integer.
    expect_round_trip<ProcessControlPayload>(
        R"({"pid":4294967295,"start_time_ticks":18446744073709551615,"action":"terminate"})");
    expect_round_trip<ProcessControlledPayload>(
        R"({"pid":1234,"start_time_ticks":56789,"action":"kill"})");
    expect_round_trip<ProcessesListPayload>("{}");
}

TEST(ProcessPayloads, ControlRequestForms) {
    // The one text that the accepted forms must produce, whatever order or shape they were given
    // in.
    const std::string kill = R"({"pid":1234,"start_time_ticks":56789,"action":"kill"})";
    // Members may come in any order and an unknown one is skipped with its nested content, but the
    // output returns to the fixed order. A pid of 4294967296 is one above the u32 limit, and -1 is
    // refused and not wrapped around to a large number. An array needs all three values.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"object with a further member",
         R"({"x":{"deep":[[1]]},"action":"kill","start_time_ticks":56789,"pid":1234})", kill},
        {"array form", R"([1234,56789,"kill"])", kill},
        {"pid beyond u32", R"({"pid":4294967296,"start_time_ticks":1,"action":"kill"})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {"negative pid", R"({"pid":-1,"start_time_ticks":1,"action":"kill"})",
         "error: invalid value: integer `-1`, expected u32"},
        {"unknown action", R"({"pid":1,"start_time_ticks":1,"action":"stop"})",
         "error: unknown variant `stop`, expected one of `terminate`, `kill`"},
        {"missing start time", R"({"pid":1,"action":"kill"})",
         "error: missing field `start_time_ticks`"},
        {"array of two", R"([1234,56789])",
         "error: invalid length 2, expected struct ProcessControlPayload with 3 elements"},
    };
    // The case name is attached to failures, because the comparison alone would not tell which
    // input was being read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<ProcessControlPayload>(c.text), c.want);
    }
    // Where the enumeration's single-member object form is allowed.
    const json::ReadOptions object_form{.enum_object_form = true};
    // The options are passed explicitly for this call; the loop above reads with the defaults. The
    // object form changes just the reading, as the action is still written as a plain string.
    EXPECT_EQ(rewritten<ProcessControlPayload>(
                  R"({"pid":1234,"start_time_ticks":56789,"action":{"kill":null}})", object_form),
              kill);
}

TEST(ProcessPayloads, ListingRecordsNeedTheirRequiredMembers) {
    // The parent and command line are missing as well, yet the message names thread_count, because
    // the other two are optional.
    EXPECT_EQ(rewritten<ProcessRecordPayload>(
                  R"({"pid":1,"start_time_ticks":2,"user":"root","state":"S",)"
                  R"("cpu_percent_tenths":0,"resident_memory_bytes":0,"elapsed_seconds":0,)"
                  R"("command":"systemd"})"),
              "error: missing field `thread_count`");
    // With the thread count added the same kind of input is accepted, and the two absent members
    // appear as null in their places.
    EXPECT_EQ(rewritten<ProcessRecordPayload>(
                  R"({"pid":1,"start_time_ticks":2,"user":"root","state":"S",)"
                  R"("cpu_percent_tenths":0,"resident_memory_bytes":0,"elapsed_seconds":0,)"
                  R"("thread_count":3,"command":"systemd"})"),
              R"({"pid":1,"parent_pid":null,"start_time_ticks":2,"user":"root","state":"S",)"
              R"("cpu_percent_tenths":0,"resident_memory_bytes":0,"elapsed_seconds":0,)"
              R"("thread_count":3,"command":"systemd","command_line":null})");
}

TEST(ProcessPayloads, ListRequestTakesAnyObjectOrAnEmptyArray) {
    // The request has no members of its own, so whatever the object holds is ignored and an empty
    // object is written.
    EXPECT_EQ(rewritten<ProcessesListPayload>(R"({"a":1,"b":[]})"), "{}");
    EXPECT_EQ(rewritten<ProcessesListPayload>("[]"), "{}");
    EXPECT_EQ(rewritten<ProcessesListPayload>("null"),
              "error: invalid type: unit value, expected struct ProcessesListPayload");
    // The message quotes the refused string. The backslashes here are C++ escapes, so the expected
    // text contains plain quotes around x.
    EXPECT_EQ(rewritten<ProcessesListPayload>(R"("x")"),
              "error: invalid type: string \"x\", expected struct ProcessesListPayload");
}

}  // namespace
}  // namespace quorvane::payloads
