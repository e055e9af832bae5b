#include "core/base/debug_quoted.hpp"

#include "core/base/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::base {
namespace {

using namespace std::string_literals;

TEST(DebugQuoted, EscapesWhatCouldForgeALine) {
    const struct {
        const char* name;
        std::string text;
        NulEscape nul;
        std::string want;
    } cases[] = {
        {"plain", "abc", NulEscape::Unicode, R"("abc")"},
        {"empty", "", NulEscape::Unicode, R"("")"},
        {"quote and backslash", R"(a"b\c)", NulEscape::Unicode, R"("a\"b\\c")"},
        {"line breaks and tab", "a\nb\rc\td", NulEscape::Unicode, R"("a\nb\rc\td")"},
        {"other controls and DEL", "\x01\x1b\x1f\x7f", NulEscape::Unicode,
         R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
        {"NUL as the other controls", "a\0b"s, NulEscape::Unicode, R"("a\u{0}b")"},
        {"NUL short", "a\0b"s, NulEscape::Short, R"("a\0b")"},
        {"short NUL leaves other controls", "\x01"s, NulEscape::Short, R"("\u{1}")"},
        {"UTF-8 and other bytes unchanged", "\xc3\xa9\xff", NulEscape::Unicode, "\"\xc3\xa9\xff\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(debug_quoted(c.text, c.nul), c.want);
    }
}

// The log's debug fields keep their short NUL, the configuration and validation messages the
// long one.
TEST(DebugQuoted, LogFieldsWriteTheShortNul) {
    EXPECT_EQ(log::detail::render(log::debug_field("name", "a\0b"s)).value, R"("a\0b")");
}

}  // namespace
}  // namespace quorvane::base
