#include "core/health/proc_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvane::health {
namespace {

using Views = std::vector<std::string_view>;

TEST(SplitFields, SeparatesAtAnyUnicodeWhiteSpace) {
    const struct {
        const char* name;
        std::string line;
        Views want;
    } cases[] = {
        {"empty", "", {}},
        {"only spaces", " \t ", {}},
        {"ascii runs", "  a\tb \x0b\x0c c  ", {"a", "b", "c"}},
        {"no-break space", "a\u00a0b", {"a", "b"}},
        {"next line", "a\u0085b", {"a", "b"}},
        {"ideographic space", "a\u3000b", {"a", "b"}},
        {"em space and line separator", "a\u2003\u2028b", {"a", "b"}},
        {"medium mathematical space", "a\u205fb", {"a", "b"}},
        {"zero-width space is no white space", "a\u200bb", {"a\u200bb"}},
        {"non-ASCII letters stay whole", "\u00e9t\u00e9 x", {"\u00e9t\u00e9", "x"}},
        {"a lone lead byte is an ordinary byte", "a\xe2 b", {"a\xe2", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_fields(c.line), c.want);
    }
}

TEST(SplitLines, FollowsLineFeedsAndDropsTheirCarriageReturns) {
    const struct {
        const char* name;
        std::string text;
        Views want;
    } cases[] = {
        {"empty", "", {}},
        {"one line with feed", "a\n", {"a"}},
        {"last line without feed", "a\nb", {"a", "b"}},
        {"carriage return before feed", "a\r\nb\r\n", {"a", "b"}},
        {"lone carriage return kept", "a\rb", {"a\rb"}},
        {"blank lines", "\n\n", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_lines(c.text), c.want);
    }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnBothSides) {
    EXPECT_EQ(trim(" \u00a0 1\n"), "1");
    EXPECT_EQ(trim("\u3000Y\u2029"), "Y");
    EXPECT_EQ(trim(" a b "), "a b");
    EXPECT_EQ(trim("\t\n"), "");
}

TEST(ParseUnsigned, AcceptsPlainDigitsWithAnOptionalPlus) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"0", 0},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-0", std::nullopt},
        {"++1", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {" 1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_unsigned(c.text), c.want);
    }
}

TEST(ParseFloat, AcceptsDecimalTextsAndTheNamedValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"0.40", 0.40},
        {"12345.99", 12345.99},
        {"+1.5", 1.5},
        {"-2", -2.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1E-2", 0.01},
        {"2.5e+1", 25.0},
        {"inf", inf},
        {"Infinity", inf},
        {"-INF", -inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0e999999", 0.0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"0x1p3", std::nullopt},
        {"nan(1)", std::nullopt},
        {"1,5", std::nullopt},
        {"infinit", std::nullopt},
        {"1.5 ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_float(c.text), c.want);
    }
    auto nan = parse_float("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace quorvane::health
