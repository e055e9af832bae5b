#include "core/logs/journal_parser.hpp"

#include "core/base/text_cleaning.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::logs {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(ParseJournalOutput, MapsTheCapturedEntries) {
    auto listing =
        parse_journal_output(test_support::read_fixture("logs/journalctl-json.txt"), 200);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->entries.size(), 7u);
    EXPECT_FALSE(listing->truncated);
    const auto& e = listing->entries;
    const std::string boot = "5e2b8f1c9d0a4b7e8f6a1c3d5e7f9a0b";
    const struct {
        std::uint64_t timestamp;
        std::uint8_t priority;
        std::string message;
        std::optional<std::string> service, identifier;
        std::optional<std::uint32_t> pid;
    } want[] = {
        {1797400006000000, 6, "caf\xc3\xa9", std::nullopt, "kernel", std::nullopt},
        // Fields over 4,096 bytes come as null.
        {1797400005000000, 4, "[no message]", std::nullopt, std::nullopt, std::nullopt},
        {1797400004000000, 2, "[no message]", std::nullopt, std::nullopt, std::nullopt},
        // Control bytes make journalctl write an array of byte values.
        {1797400003000000, 6, "[no message]", std::nullopt, std::nullopt, std::nullopt},
        {1797400002000000, 3, "[no message]", "demo.service", "demo", std::nullopt},
        {1797400001000000, 5, "demo: listening on port 8080", "demo.service", "demo", 4242},
        {1797400000000000, 6, "Started Demo service.", "init.scope", "systemd", 1},
    };
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[i].timestamp_microseconds, want[i].timestamp);
        EXPECT_EQ(e[i].priority, want[i].priority);
        EXPECT_EQ(e[i].message, want[i].message);
        EXPECT_EQ(e[i].service, want[i].service);
        EXPECT_EQ(e[i].identifier, want[i].identifier);
        EXPECT_EQ(e[i].process_id, want[i].pid);
        EXPECT_EQ(e[i].boot_id, boot);
    }
}

// One entry line with a timestamp and these further members.
std::string line(const std::string& members) {
    return R"({"__REALTIME_TIMESTAMP":"1700000000000000")" +
           (members.empty() ? std::string() : "," + members) + "}\n";
}

TEST(ParseJournalOutput, ReadsEachFieldByItsRule) {
    const struct {
        const char* name;
        std::string members;
        std::uint8_t priority;
        std::string message;
        std::optional<std::string> service;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {"nothing but a time", "", 6, "[no message]", std::nullopt, std::nullopt},
        {"priority with a plus", R"("PRIORITY":"+3")", 3, "[no message]", std::nullopt,
         std::nullopt},
        {"priority past 255", R"("PRIORITY":"256")", 6, "[no message]", std::nullopt, std::nullopt},
        {"priority a lone plus", R"("PRIORITY":"+")", 6, "[no message]", std::nullopt,
         std::nullopt},
        {"priority as a number", R"("PRIORITY":3)", 6, "[no message]", std::nullopt, std::nullopt},
        {"a unit that is a number falls back to UNIT", R"("_SYSTEMD_UNIT":5,"UNIT":"demo.service")",
         6, "[no message]", "demo.service", std::nullopt},
        {"an empty unit falls back to UNIT", R"("_SYSTEMD_UNIT":"","UNIT":"u.service")", 6,
         "[no message]", "u.service", std::nullopt},
        {"a null unit and no UNIT", R"("_SYSTEMD_UNIT":null)", 6, "[no message]", std::nullopt,
         std::nullopt},
        {"pid past 32 bits", R"("_PID":"4294967296")", 6, "[no message]", std::nullopt,
         std::nullopt},
        {"pid with a plus", R"("_PID":"+7")", 6, "[no message]", std::nullopt, 7},
        {"an escape in the message keeps tab and line feed",
         R"("MESSAGE":"a\tb\nc\u001bd\u007fe\u0085f")", 6,
         "a\tb\nc" + kReplacement + "d" + kReplacement + "e" + kReplacement + "f", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listing = parse_journal_output(line(c.members), 10);
        ASSERT_TRUE(listing) << listing.error().message();
        ASSERT_EQ(listing->entries.size(), 1u);
        const auto& entry = listing->entries[0];
        EXPECT_EQ(entry.priority, c.priority);
        EXPECT_EQ(entry.message, c.message);
        EXPECT_EQ(entry.service, c.service);
        EXPECT_EQ(entry.process_id, c.pid);
    }
}

TEST(ParseJournalOutput, CutsLongTextsOnACharacterBoundary) {
    std::string long_message;
    for (int i = 0; i < 5000; ++i) long_message += "\xc3\xa9";  // 10,000 bytes
    auto listing =
        parse_journal_output(line(R"("MESSAGE":")" + long_message + R"(","SYSLOG_IDENTIFIER":")" +
                                  std::string(600, 'i') + "\""),
                             10);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(listing->entries[0].message.size(), 8192u);
    EXPECT_EQ(listing->entries[0].identifier->size(), 512u);
    EXPECT_EQ(base::sanitize_and_truncate("a\xc3\xa9", 2), "a");
    EXPECT_EQ(base::sanitize_and_truncate("\x01z", 3), kReplacement);
}

TEST(ParseJournalOutput, KeepsTheLimitAndSaysWhenThereWereMore) {
    std::string output;
    for (int i = 0; i < 201; ++i) output += line(R"("MESSAGE":"m)" + std::to_string(i) + "\"");
    const struct {
        std::uint64_t limit;
        std::size_t kept;
        bool truncated;
    } cases[] = {{200, 200, true}, {201, 201, false}, {1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        auto listing = parse_journal_output(output, c.limit);
        if (c.kept > 200) {
            // More than 200 kept entries break the listing rule.
            ASSERT_FALSE(listing);
            EXPECT_EQ(listing.error().kind(), LogsErrorKind::InvalidData);
            continue;
        }
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(listing->entries.size(), c.kept);
        EXPECT_EQ(listing->truncated, c.truncated);
        EXPECT_EQ(listing->entries.front().message, "m0");
    }
    EXPECT_EQ(parse_journal_output(line("") + "\n  \r\n\n" + line(""), 5)->entries.size(), 2u);
    EXPECT_TRUE(parse_journal_output("", 5)->entries.empty());
}

TEST(ParseJournalOutput, FailsTheWholeOutputOnOneBadLine) {
    const struct {
        const char* name;
        std::string output;
    } cases[] = {
        {"an empty array", line("") + "[]\n"},
        {"an empty object", "{}\n"},
        {"a second value on the line", line("").substr(0, line("").size() - 1) + " {}\n"},
        {"not JSON", "hello\n"},
        {"no timestamp", R"({"MESSAGE":"x"})"},
        {"a zero timestamp", R"({"__REALTIME_TIMESTAMP":"0"})"},
        {"a numeric timestamp", R"({"__REALTIME_TIMESTAMP":1700000000000000})"},
        {"a timestamp with a letter", R"({"__REALTIME_TIMESTAMP":"17x"})"},
        {"a bad line past the limit", line("") + line("") + "{\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listing = parse_journal_output(c.output, 1);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), LogsErrorKind::InvalidData);
    }
}

}  // namespace
}  // namespace quorvane::logs
