#include "core/base/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::log {
namespace {

TEST(LogLine, LevelInFiveColumnsThenMessageAndFields) {
    const struct {
        Level level;
        const char* want;
    } cases[] = {
        {Level::Error, "ERROR message\n"}, {Level::Warn, " WARN message\n"},
        {Level::Info, " INFO message\n"},  {Level::Debug, "DEBUG message\n"},
        {Level::Trace, "TRACE message\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(format_line(c.level, "message", {}, false), c.want);
    }
}

TEST(LogLine, FieldsAsNameEqualsValue) {
    const std::vector<FieldText> fields = {
        {"address", "127.0.0.1:53419", {}},
        {"log.target", "hidden", {}},
        {"r#type", "raw", {}},
        {"error", "failed to bind: Address in use (os error 98)", {"Address in use (os error 98)"}},
    };
    EXPECT_EQ(format_line(Level::Info, "local HTTPS transport listening", fields, false),
              " INFO local HTTPS transport listening address=127.0.0.1:53419 type=raw "
              "error=failed to bind: Address in use (os error 98) error.sources=[Address in use "
              "(os error 98)]\n");
}

TEST(LogLine, ColoursStyleLevelNamesAndEquals) {
    const std::vector<FieldText> fields = {{"device_id", "x", {}}};
    EXPECT_EQ(format_line(Level::Info, "ready", fields, true),
              "\x1b[32m INFO\x1b[0m ready \x1b[3mdevice_id\x1b[0m\x1b[2m=\x1b[0mx\n");
    EXPECT_EQ(format_line(Level::Error, "e", {}, true), "\x1b[31mERROR\x1b[0m e\n");
    EXPECT_EQ(format_line(Level::Warn, "w", {}, true), "\x1b[33m WARN\x1b[0m w\n");
    EXPECT_EQ(format_line(Level::Debug, "d", {}, true), "\x1b[34mDEBUG\x1b[0m d\n");
    EXPECT_EQ(format_line(Level::Trace, "t", {}, true), "\x1b[35mTRACE\x1b[0m t\n");
}

TEST(LogLine, NoColorRule) {
    EXPECT_TRUE(colours_wanted(nullptr));
    EXPECT_TRUE(colours_wanted(""));
    EXPECT_TRUE(colours_wanted("\xff"));
    EXPECT_FALSE(colours_wanted("1"));
    EXPECT_FALSE(colours_wanted("false"));
}

TEST(LogLine, DebugFormQuotesText) {
    EXPECT_EQ(base::debug_quoted("a \"b\"\n\\", base::NulEscape::Short), "\"a \\\"b\\\"\\n\\\\\"");
    EXPECT_EQ(detail::render(debug_field("path", "x")).value, "\"x\"");
    EXPECT_EQ(detail::render(field("port", 53419)).value, "53419");
}

TEST(LogLine, EventsBeforeInstallationAreDropped) {
    EXPECT_FALSE(agent().enabled(Level::Error));
    agent().error("nobody sees this", field("n", 1));
}

}  // namespace
}  // namespace quorvane::log
