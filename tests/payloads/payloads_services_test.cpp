/*
 * Checks the JSON forms of service units, their listing, the control request and its answer.
 * Complete texts are round-tripped, shortened ones are compared with the output they should
 * produce, and malformed ones with the exact error message. A unit has five required members
 * followed by four optional ones, and the optional ones are written as null when absent. The
 * control request has two members, both required.
 */
#include "core/payloads/services_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

// Reading then writing the text gives back the same bytes.
// What the text reads as, written again.
constexpr std::string_view kUnit =
    R"({"name":"sshd.service","description":"OpenSSH server daemon","load_state":"loaded",)"
    R"("active_state":"active","sub_state":"running","unit_file_state":"enabled",)"
    R"("main_pid":812,"status_text":null,"active_since":"Tue 2026-12-15 08:00:01 UTC"})";

TEST(ServicePayloads, RoundTrips) {
    expect_round_trip<ServiceUnitPayload>(kUnit);
    // Here the four optional members are null in the input, and they have to remain in the output.
    expect_round_trip<ServiceUnitPayload>(
        R"({"name":"a.service","description":"a","load_state":"loaded","active_state":"inactive",)"
        R"("sub_state":"dead","unit_file_state":null,"main_pid":null,"status_text":null,)"
        R"("active_since":null})");
    expect_round_trip<ServicesListingPayload>(R"({"services":[],"truncated":false})");
    // The unit text is embedded unchanged, so the nested record must be written exactly as it is
    // on its own.
    expect_round_trip<ServicesListingPayload>(std::string(R"({"services":[)") + std::string(kUnit) +
                                              R"(],"truncated":true})");
    expect_round_trip<ServiceControlPayload>(R"({"name":"getty@tty1.service","action":"restart"})");
    expect_round_trip<ServiceControlledPayload>(std::string(R"({"service":)") + std::string(kUnit) +
                                                R"(,"action":"enable"})");
    expect_round_trip<ServicesListPayload>("{}");
}

TEST(ServicePayloads, AbsentOptionalsAreWrittenAsNull) {
    // A unit read without its optional members is written with each of them as null.
    EXPECT_EQ(
        rewritten<ServiceUnitPayload>(R"({"name":"a.service","description":"a","load_state":"l",)"
                                      R"("active_state":"a","sub_state":"s"})"),
        R"({"name":"a.service","description":"a","load_state":"l","active_state":"a",)"
        R"("sub_state":"s","unit_file_state":null,"main_pid":null,"status_text":null,)"
        R"("active_since":null})");
}

TEST(ServicePayloads, ArrayFormHoldsEveryFieldInOrder) {
    // The array form is accepted on reading, but the output is an object with member names.
    EXPECT_EQ(rewritten<ServiceControlPayload>(R"(["sshd.service","stop"])"),
              R"({"name":"sshd.service","action":"stop"})");
    // Nulls hold the places of absent members: main_pid is the seventh value, so unit_file_state
    // before it needs a null, and the two after it must be given too.
    EXPECT_EQ(rewritten<ServiceUnitPayload>(
                  R"(["sshd.service","d","loaded","active","running",null,812,null,null])"),
              R"({"name":"sshd.service","description":"d","load_state":"loaded",)"
              R"("active_state":"active","sub_state":"running","unit_file_state":null,)"
              R"("main_pid":812,"status_text":null,"active_since":null})");
    // The five required values alone are not enough, although an object with just these members is
    // accepted. An array must have all nine elements.
    EXPECT_EQ(rewritten<ServiceUnitPayload>(R"(["sshd.service","d","loaded","active","running"])"),
              "error: invalid length 5, expected struct ServiceUnitPayload with 9 elements");
}

TEST(ServicePayloads, ReadingRefusals) {
    // Action names are compared with their letter case, so "Start" is unknown, and a number is
    // refused as a type error. The repeated name is an error and does not replace the first one.
    // The last case is no refusal: the unknown member is skipped, nested values included, and the
    // rest is read as usual.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"action in other letter case", R"({"name":"a.service","action":"Start"})",
         "error: unknown variant `Start`, expected one of `start`, `stop`, `restart`, `enable`, "
         "`disable`"},
        {"action as a number", R"({"name":"a.service","action":0})",
         "error: invalid type: integer `0`, expected a string"},
        {"missing action", R"({"name":"a.service"})", "error: missing field `action`"},
        {"name twice", R"({"name":"a.service","name":"b.service","action":"stop"})",
         "error: duplicate field `name`"},
        {"unknown member skipped", R"({"comment":{"x":[1,2]},"name":"a.service","action":"stop"})",
         R"({"name":"a.service","action":"stop"})"},
    };
    // Each case runs even if an earlier one fails, and the trace tells which one a message belongs
    // to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<ServiceControlPayload>(c.text), c.want);
    }
    // An optional member may be missing or null, but a value that is present must still fit its
    // type. The largest u32 is 4294967295, one less than this main_pid.
    EXPECT_EQ(rewritten<ServiceUnitPayload>(
                  R"({"name":"a.service","description":"a","load_state":"l",)"
                  R"("active_state":"a","sub_state":"s","main_pid":4294967296})"),
              "error: invalid value: integer `4294967296`, expected u32");
}

TEST(ServicePayloads, ListRequestTakesAnyObjectOrAnEmptyArray) {
    EXPECT_EQ(rewritten<ServicesListPayload>(R"({"anything":[1,{"b":null}]})"), "{}");
    EXPECT_EQ(rewritten<ServicesListPayload>("[]"), "{}");
    // Compares the first 20 characters, enough to identify a length error without fixing the rest
    // of the message. An array with one value is too long for a request that has no members.
    EXPECT_EQ(rewritten<ServicesListPayload>("[1]").substr(0, 20), "error: invalid lengt");
    // Null does not count as an empty request; an object or an array is needed.
    EXPECT_EQ(rewritten<ServicesListPayload>("null"),
              "error: invalid type: unit value, expected struct ServicesListPayload");
}

}  // namespace
}  // namespace quorvane::payloads
