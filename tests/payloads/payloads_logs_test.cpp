/*
 * Checks how the log records are read from JSON text and written back as JSON. A round trip
 * expects the output to equal the input byte for byte, while rewritten gives either the text
 * written after reading or a string starting with "error: " that says why reading failed. Optional
 * members without a value are left out of the output here, and the expected strings rely on that.
 * The tests share no state, so their order does not matter.
 */
#include "core/payloads/logs_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

TEST(LogPayloads, RoundTrips) {
    expect_round_trip<LogsQueryPayload>(R"({"since_minutes":60,"limit":50})");
    expect_round_trip<LogsQueryPayload>(
        R"({"since_minutes":10080,"limit":200,"maximum_priority":3,"service":"sshd.service"})");
    expect_round_trip<LogsListingPayload>(R"({"entries":[],"truncated":false})");
    // Raw literals keep the backslashes, so the reader sees real JSON escapes and the writer has
    // to spell them the same way. The second entry has none of the optional members, and they must
    // stay absent.
    expect_round_trip<LogsListingPayload>(
        R"({"entries":[{"timestamp_microseconds":1765000000000000,"priority":6,)"
        R"("message":"Started \"x\"\tok\u0001","service":"sshd.service","identifier":"sshd",)"
        R"("process_id":812,"boot_id":"0b4c1a2f"},{"timestamp_microseconds":1,"priority":0,)"
        R"("message":"[no message]"}],"truncated":true})");
}

TEST(LogPayloads, AbsentOptionalsAreLeftOut) {
    // Null and a missing member both read as absent; neither is written.
    EXPECT_EQ(rewritten<LogsQueryPayload>(
                  R"({"since_minutes":5,"limit":1,"maximum_priority":null,"service":null})"),
              R"({"since_minutes":5,"limit":1})");
    EXPECT_EQ(rewritten<LogEntryPayload>(
                  R"({"timestamp_microseconds":1,"priority":7,"message":"m","service":null,)"
                  R"("identifier":null,"process_id":null,"boot_id":null})"),
              R"({"timestamp_microseconds":1,"priority":7,"message":"m"})");
}

TEST(LogPayloads, ArrayFormIncludesTheOptionalFields) {
    // The array form is positional: the null holds the place of maximum_priority so that the
    // service lands in the fourth slot.
    EXPECT_EQ(rewritten<LogsQueryPayload>(R"([60,50,null,"sshd.service"])"),
              R"({"since_minutes":60,"limit":50,"service":"sshd.service"})");
    // Two values are refused although the two left out are optional members, because an array must
    // fill all four slots.
    EXPECT_EQ(rewritten<LogsQueryPayload>("[60,50]"),
              "error: invalid length 2, expected struct LogsQueryPayload with 4 elements");
}

TEST(LogPayloads, IntegerWidths) {
    // The largest u32, 4294967295, passes and the next integer fails. A limit of 1.0 is refused
    // although it is a whole number, since the decimal point makes it floating point.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"since at the u32 limit", R"({"since_minutes":4294967295,"limit":1})",
         R"({"since_minutes":4294967295,"limit":1})"},
        {"since beyond u32", R"({"since_minutes":4294967296,"limit":1})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {"priority beyond u8", R"({"since_minutes":5,"limit":1,"maximum_priority":256})",
         "error: invalid value: integer `256`, expected u8"},
        {"fractional limit", R"({"since_minutes":5,"limit":1.0})",
         "error: invalid type: floating point `1.0`, expected u64"},
        {"missing limit", R"({"since_minutes":5})", "error: missing field `limit`"},
        {"extra member", R"({"comment":"x","since_minutes":5,"limit":1})",
         R"({"since_minutes":5,"limit":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<LogsQueryPayload>(c.text), c.want);
    }
}

}  // namespace
}  // namespace quorvane::payloads
