#include "core/payloads/terminal_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

constexpr std::string_view kId = "0b9f3c9e-8d61-4c2a-a7f5-3e1d2c4b5a69";

TEST(TerminalPayloads, RoundTrips) {
    expect_round_trip<TerminalOpenPayload>(R"({"columns":80,"rows":24,"execution_user":null})");
    expect_round_trip<TerminalResizePayload>(
        R"({"session_id":"0b9f3c9e-8d61-4c2a-a7f5-3e1d2c4b5a69","columns":400,"rows":200,)"
        R"("execution_user":"alice"})");
    expect_round_trip<TerminalSessionPayload>(
        R"({"session_id":"0b9f3c9e-8d61-4c2a-a7f5-3e1d2c4b5a69"})");
    expect_round_trip<TerminalOutputPayload>(
        R"({"session_id":"0b9f3c9e-8d61-4c2a-a7f5-3e1d2c4b5a69","cursor":7,"next_cursor":7,)"
        R"("data":"","exited":false})");
    expect_round_trip<TerminalOutputPayload>(
        R"({"session_id":"0b9f3c9e-8d61-4c2a-a7f5-3e1d2c4b5a69","cursor":0,"next_cursor":3,)"
        R"("data":"JCAK","exited":true})");
}

TEST(TerminalPayloads, ReadingForms) {
    const std::string open_80_24 = R"({"columns":80,"rows":24,"execution_user":null})";
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"without an execution user", R"({"columns":80,"rows":24})", open_80_24},
        {"as an array of the two numbers", "[80,24]", open_80_24},
        {"as an array with null", "[80,24,null]", open_80_24},
        {"unknown member", R"({"rows":24,"shell":"/bin/zsh","columns":80})", open_80_24},
        {"65536 columns", R"({"columns":65536,"rows":24})",
         "error: invalid value: integer `65536`, expected u16"},
        {"-1 columns", R"({"columns":-1,"rows":24})",
         "error: invalid value: integer `-1`, expected u16"},
        {"rows missing", R"({"columns":80})", "error: missing field `rows`"},
        {"array of one number", "[80]",
         "error: invalid length 1, expected struct TerminalOpenPayload with 3 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<TerminalOpenPayload>(c.text), c.want);
    }
}

TEST(TerminalPayloads, SessionIdsAndCursors) {
    const std::string id(kId);
    EXPECT_EQ(rewritten<TerminalReadPayload>(R"({"session_id":")" + id + R"(","session_id":")" +
                                             id + R"(","cursor":0})"),
              "error: duplicate field `session_id`");
    EXPECT_EQ(rewritten<TerminalReadPayload>(R"({"session_id":"urn:uuid:)" + id +
                                             R"(","cursor":18446744073709551615})"),
              R"({"session_id":")" + id + R"(","cursor":18446744073709551615,)" +
                  R"("execution_user":null})");
    EXPECT_FALSE(json::read<TerminalReadPayload>(R"({"session_id":"abc","cursor":0})"));
    EXPECT_FALSE(json::read<TerminalReadPayload>(R"({"session_id":")" + id + R"(","cursor":1.5})"));
}

}  // namespace
}  // namespace quorvane::payloads
