#include "core/system_facts/text.hpp"

#include <gtest/gtest.h>

namespace quorvane::system_facts {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space("\xe3\x80\x80 a b\xe2\x80\xa8\n"), "a b");  // U+3000, U+2028
    EXPECT_EQ(trim_white_space("\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(trim_white_space(" \t\n"), "");
    EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // U+200B is not White_Space
}

TEST(Text, ValidatesUtf8Strictly) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // cut short
}

TEST(Text, FindsC0AndC1Controls) {
    EXPECT_TRUE(has_control_character("a\nb"));
    EXPECT_TRUE(has_control_character("a\x7f"));
    EXPECT_TRUE(has_control_character("a\xc2\x9f"));
    EXPECT_FALSE(has_control_character("a\xc2\xa0z"));
}

}  // namespace
}  // namespace quorvane::system_facts
