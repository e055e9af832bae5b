#include "core/base/text_cleaning.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::base {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(SanitizeAndTruncate, ReplacesControlsAndCutsOnACharacterKeepingTheBeginning) {
    const struct {
        const char* name;
        std::string input;
        std::size_t limit;
        std::string want;
    } cases[] = {
        {"tab and line feed are kept", "a\tb\nc", 16, "a\tb\nc"},
        {"carriage return, escape and DEL", "a\rb\x1b[0m\x7f", 64,
         "a" + kFffd + "b" + kFffd + "[0m" + kFffd},
        {"C1 controls, but not the letters after them", "\xC2\x85x\xC2\xA0y", 64,
         kFffd + "x\xC2\xA0y"},
        {"invalid UTF-8 becomes U+FFFD", "ok\xFF", 64, "ok" + kFffd},
        {"a cut inside a character backs off", "ab\xC3\xA9", 3, "ab"},
        {"a replacement that passes the limit is dropped whole", "abc\r", 5, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_and_truncate(c.input, c.limit), c.want);
    }
}

TEST(SanitizeKeepingEnd, KeepsTheLastBytesOnACharacterBoundary) {
    const struct {
        const char* name;
        std::string input;
        std::size_t limit;
        std::string want;
    } cases[] = {
        {"short text unchanged", "Complete!\n", 64, "Complete!\n"},
        {"the end of a long text", std::string(100, 'x') + "Error: failed\n", 14,
         "Error: failed\n"},
        {"carriage returns grown by cleaning still leave the end",
         std::string(10, '\r') + "Complete!\n", 13, kFffd + "Complete!\n"},
        {"a character cut at the start is dropped", "\xC3\xA9\xC3\xA9z", 4, "\xC3\xA9z"},
        {"a cut tail that began inside a character", "\xA9rest", 64, kFffd + "rest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_keeping_end(c.input, c.limit), c.want);
    }
}

TEST(ShownField, EveryControlAndEveryIllFormedSequenceBecomesOneReplacement) {
    const struct {
        const char* name;
        std::string input;
        std::string want;
    } cases[] = {
        {"plain text unchanged", "Web Content", "Web Content"},
        {"tab and line feed are replaced too", "a\tb\nc", "a" + kFffd + "b" + kFffd + "c"},
        {"Latin-1 bytes", "caf\xE9", "caf" + kFffd},
        {"two bad bytes between good ones",
         "ab\xFF\xFE"
         "cd",
         "ab" + kFffd + kFffd + "cd"},
        {"a C1 control", "x\xC2\x9Fy", "x" + kFffd + "y"},
        {"well-formed text beyond ASCII stays", "M\xC3\xBCller", "M\xC3\xBCller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_field(c.input), c.want);
    }
}

}  // namespace
}  // namespace quorvane::base
