#include "core/base/unicode.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base {
namespace {

TEST(Unicode, WellFormedUtf8) {
    const struct {
        const char* name;
        std::string_view text;
        bool valid;
    } cases[] = {
        {"ascii", "abc", true},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"lone continuation", "\x80", false},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"truncated", "\xe2\x82", false},
        {"0xFF", "\xff", false},
        {"NUL is valid", std::string_view("\0", 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

TEST(Unicode, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_whitespace(" \t\n\r\x0b\x0c"
                                      "abc"
                                      "\xc2\x85\xc2\xa0\xe3\x80\x80"),
              "abc");
    EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x83"
                                      "a b"
                                      "\xe2\x80\xa8"),
              "a b");
    EXPECT_EQ(trim_unicode_whitespace("   "), "");
    // U+200B (zero width space) is not White_Space.
    EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x8b"), "\xe2\x80\x8b");
    EXPECT_EQ(trim_unicode_whitespace("\xff "), "\xff");
}

TEST(Unicode, SplitsAtRunsOfUnicodeWhiteSpace) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(split_unicode_whitespace("UID_MIN\t\t500  # comment"),
              (Words{"UID_MIN", "500", "#", "comment"}));
    EXPECT_EQ(split_unicode_whitespace("\xc2\xa0"
                                       "a"
                                       "\xe3\x80\x80"
                                       "b"
                                       "\xe2\x80\x8b"),
              (Words{"a", "b\xe2\x80\x8b"}));
    EXPECT_EQ(split_unicode_whitespace(" \t "), Words{});
    EXPECT_EQ(split_unicode_whitespace("\xff x"), (Words{"\xff", "x"}));
}

TEST(Unicode, ControlCharacters) {
    EXPECT_TRUE(has_control_character(std::string_view("a\0", 2)));
    EXPECT_TRUE(has_control_character("\t"));
    EXPECT_TRUE(has_control_character("\x7f"));
    EXPECT_TRUE(has_control_character("\xc2\x85"));
    EXPECT_TRUE(has_control_character("\xc2\x9f"));
    EXPECT_FALSE(has_control_character("\xc2\xa0 plain \xe2\x80\xa8"));
}

TEST(Unicode, WhiteSpaceLengthAt) {
    const struct {
        std::string text;
        std::size_t at;
        std::size_t length;
    } cases[] = {
        {"a b", 1, 1},          {"a\tb", 1, 1},  {"\xc2\xa0x", 0, 2}, {"\xe3\x80\x80x", 0, 3},
        {"\xe2\x80\x8b", 0, 0},  // zero width space is not one
        {"ab", 0, 0},           {"\xff ", 0, 0}, {"a", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(white_space_length_at(c.text, c.at), c.length);
    }
}

TEST(Unicode, LossyDisplayReplacesEachIllFormedPart) {
    EXPECT_EQ(to_display_lossy("/tmp/\xff/x"), "/tmp/\xef\xbf\xbd/x");
    EXPECT_EQ(to_display_lossy("\xe2\x82"), "\xef\xbf\xbd");
    EXPECT_EQ(to_display_lossy("\xe2\x82"
                               "a"),
              "\xef\xbf\xbd"
              "a");
    EXPECT_EQ(to_display_lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(to_display_lossy("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace quorvane::base
