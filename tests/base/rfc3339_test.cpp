#include "core/base/rfc3339.hpp"

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

// 2024-05-06T07:08:09Z
constexpr std::int64_t kSample = 1'714'979'289;

TEST(Rfc3339, ReadsOffsetsFractionsAndSeparatorsIntoUtc) {
    const struct {
        const char* text;
        std::int64_t seconds;
        std::uint32_t nanos;
    } cases[] = {
        {"2024-05-06T07:08:09Z", kSample, 0},
        {"2024-05-06t07:08:09z", kSample, 0},
        {"2024-05-06 07:08:09Z", kSample, 0},
        {"2024-05-06T09:08:09+02:00", kSample, 0},
        {"2024-05-06T02:38:09-04:30", kSample, 0},
        {"2024-05-06T02:38:09\u221204:30", kSample, 0},
        {"2024-05-06T07:08:09+00:00", kSample, 0},
        {"2024-05-06T07:08:09-00:00", kSample, 0},
        {"2024-05-06T07:08:09.5Z", kSample, 500'000'000},
        {"2024-05-06T07:08:09.000000001Z", kSample, 1},
        {"2024-05-06T07:08:09.1234567899999Z", kSample, 123'456'789},
        {"2024-05-07T06:08:09+23:00", kSample, 0},
        {"2024-05-05T07:09:09-23:59", kSample, 0},
        {"1970-01-01T00:00:00Z", 0, 0},
        {"1969-12-31T23:59:59.25Z", -1, 250'000'000},
        {"0000-01-01T00:00:00Z", -62'167'219'200, 0},
        {"9999-12-31T23:59:59Z", 253'402'300'799, 0},
        {"2024-02-29T00:00:00Z", 1'709'164'800, 0},
        {"2000-02-29T00:00:00Z", 951'782'400, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t) << t.error().message();
        EXPECT_EQ(t->unix_seconds(), c.seconds);
        EXPECT_EQ(t->subsecond_nanoseconds(), c.nanos);
        EXPECT_FALSE(t->is_leap_second());
    }
}

TEST(Rfc3339, TakesSecondSixtyAsTheSecondAfterFiftyNine) {
    auto leap = parse_rfc3339("2016-12-31T23:59:60Z");
    ASSERT_TRUE(leap);
    auto next = parse_rfc3339("2017-01-01T00:00:00Z");
    EXPECT_EQ(leap->unix_seconds(), next->unix_seconds());
    EXPECT_TRUE(leap->is_leap_second());
    EXPECT_EQ(format_rfc3339(*leap), "2016-12-31T23:59:60Z");

    auto shifted = parse_rfc3339("2017-01-01T00:59:60.5+01:00");
    ASSERT_TRUE(shifted);
    EXPECT_EQ(format_rfc3339(*shifted), "2016-12-31T23:59:60.500Z");
    EXPECT_EQ(whole_seconds_between(*next, *shifted), 0);
}

TEST(Rfc3339, RefusesWhatTheProfileDoesNotAllow) {
    using enum DateTimeErrorKind;
    const struct {
        const char* text;
        DateTimeErrorKind want;
    } cases[] = {
        {"", TooShort},
        {"2024-05-06", TooShort},
        {"2024-05-06T07:08:09", TooShort},
        {"2024-05-06T07:08Z", Invalid},
        {"2026-02-29T00:00:00Z", OutOfRange},
        {"1900-02-29T00:00:00Z", OutOfRange},
        {"2024-13-01T00:00:00Z", OutOfRange},
        {"2024-00-01T00:00:00Z", OutOfRange},
        {"2024-04-31T00:00:00Z", OutOfRange},
        {"2024-05-06T24:00:00Z", OutOfRange},
        {"2024-05-06T23:60:00Z", OutOfRange},
        {"2024-05-06T23:59:61Z", OutOfRange},
        {"2024-05-06T07:08:09+24:00", OutOfRange},
        {"2024-05-06T07:08:09+01:60", OutOfRange},
        {"2024-05-06T07:08:09+0100", Invalid},
        {"2024-05-06T07:08:09+01", TooShort},
        {"2024-05-06T07:08:09.Z", Invalid},
        {"2024-05-06T07:08:09.", TooShort},
        {"2024-05-06T07:08:09ZZ", Trailing},
        {"2024-05-06T07:08:09Z ", Trailing},
        {" 2024-05-06T07:08:09Z", Invalid},
        {"2024-05-06_07:08:09Z", Invalid},
        {"2024-05-06T07:08:09UTC", Invalid},
        {"24-05-06T07:08:09Z", Invalid},
        {"+2024-05-06T07:08:09Z", Invalid},
        {"2024-5-06T07:08:09Z", Invalid},
        {"2024-05-06T7:08:09Z", Invalid},
        {"2024-05-06T07:08:09\xe2\x88Z", Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_rfc3339(c.text);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().kind(), c.want);
    }
}

TEST(Rfc3339, WritesUtcWithTheFewestExactFractionDigits) {
    const struct {
        std::int64_t seconds;
        std::uint32_t nanos;
        const char* want;
    } cases[] = {
        {kSample, 0, "2024-05-06T07:08:09Z"},
        {kSample, 250'000'000, "2024-05-06T07:08:09.250Z"},
        {kSample, 1'000'000, "2024-05-06T07:08:09.001Z"},
        {kSample, 123'456'000, "2024-05-06T07:08:09.123456Z"},
        {kSample, 1'000, "2024-05-06T07:08:09.000001Z"},
        {kSample, 123'456'789, "2024-05-06T07:08:09.123456789Z"},
        {kSample, 1, "2024-05-06T07:08:09.000000001Z"},
        {0, 0, "1970-01-01T00:00:00Z"},
        {-1, 999'999'999, "1969-12-31T23:59:59.999999999Z"},
        {-62'167'219'200, 0, "0000-01-01T00:00:00Z"},
        {-62'167'219'200 - 3600, 0, "-0001-12-31T23:00:00Z"},
        {253'402'300'800, 0, "+10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(format_rfc3339(DateTime::from_unix(c.seconds, c.nanos)), c.want);
    }
}

TEST(Rfc3339, ReadingAndWritingRoundTrip) {
    for (const char* text : {"2024-05-06T07:08:09Z", "2024-05-06T07:08:09.250Z",
                             "2024-05-06T07:08:09.123456Z", "2024-05-06T07:08:09.123456789Z",
                             "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_rfc3339(parse_rfc3339(text).value()), text);
    }
}

TEST(Rfc3339, TimePointsKeepTheirNanoseconds) {
    using namespace std::chrono;
    const auto point = system_clock::time_point{} - nanoseconds{1'500'000'000};
    const DateTime t = DateTime::from_time_point(point);
    EXPECT_EQ(t.unix_seconds(), -2);
    EXPECT_EQ(t.subsecond_nanoseconds(), 500'000'000u);
    EXPECT_EQ(format_rfc3339(DateTime::now()).back(), 'Z');
}

TEST(Rfc3339, WholeSecondsBetweenTruncateTowardZero) {
    const DateTime base = DateTime::from_unix(kSample, 0);
    const struct {
        std::int64_t seconds;
        std::uint32_t nanos;
        std::int64_t want;
    } cases[] = {
        {kSample + 60, 900'000'000, 60},  {kSample + 61, 0, 61},
        {kSample - 61, 100'000'000, -60}, {kSample - 61, 0, -61},
        {kSample, 999'999'999, 0},        {kSample - 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(whole_seconds_between(base, DateTime::from_unix(c.seconds, c.nanos)), c.want);
    }
}

}  // namespace
}  // namespace quorvane::base
