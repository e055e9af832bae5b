#pragma once

#include "core/base/error.hpp"

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::base {

enum class DateTimeErrorKind { TooShort, Invalid, OutOfRange, Trailing };

constexpr ErrorInfo describe(DateTimeErrorKind kind) noexcept {
    using enum DateTimeErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case TooShort: return {"TooShort", "premature end of input"};
    case Invalid: return {"Invalid", "input contains invalid characters"};
    case OutOfRange: return {"OutOfRange", "input is out of range"};
    case Trailing: return {"Trailing", "trailing input"};
    }
    return {"Unknown", "unknown date and time error"};
}

using DateTimeError = Error<DateTimeErrorKind>;

// An instant in UTC with nanoseconds. The range is wider than a nanosecond time_point (years
// 0000 to 9999 can be read with any offset), so it is held as Unix seconds plus nanoseconds. A
// leap second is held as the second after :59 and remembers that it was one, so it is written
// back with seconds 60.
class DateTime {
public:
    constexpr DateTime() noexcept = default;  // 1970-01-01T00:00:00Z

    // `nanoseconds` must be below 1,000,000,000.
    static constexpr DateTime from_unix(std::int64_t seconds, std::uint32_t nanoseconds,
                                        bool leap_second = false) noexcept {
        DateTime t;
        t.seconds_ = seconds;
        t.nanoseconds_ = nanoseconds;
        t.leap_second_ = leap_second;
        return t;
    }
    static DateTime from_time_point(std::chrono::system_clock::time_point point) noexcept;
    // The current system time.
    static DateTime now() noexcept;

    constexpr std::int64_t unix_seconds() const noexcept { return seconds_; }
    constexpr std::uint32_t subsecond_nanoseconds() const noexcept { return nanoseconds_; }
    constexpr bool is_leap_second() const noexcept { return leap_second_; }

    friend constexpr auto operator<=>(const DateTime&, const DateTime&) noexcept = default;

private:
    std::int64_t seconds_ = 0;
    std::uint32_t nanoseconds_ = 0;
    bool leap_second_ = false;
};

// Whole seconds from `earlier` to `later`, truncated toward zero (negative when `later` is
// before `earlier`).
std::int64_t whole_seconds_between(const DateTime& earlier, const DateTime& later) noexcept;

// The one RFC 3339 reader of the agent, for body members and signing headers alike: a date of
// years 0000 to 9999 that exists in the Gregorian calendar, "T", "t" or a space, hh:mm:ss with
// second 60 taken as a leap second, an optional fraction of which the first nine digits count,
// then "Z", "z" or an offset below 24 hours ("+", "-" or U+2212), and nothing after it. The
// result is converted to UTC.
Result<DateTime, DateTimeError> parse_rfc3339(std::string_view text);

// The written form: UTC, four-digit year, "T", hh:mm:ss, a fraction of 3, 6 or 9 digits only
// when the nanoseconds are not zero (the fewest that are exact), then "Z".
std::string format_rfc3339(const DateTime& time);
void append_rfc3339(std::string& out, const DateTime& time);

}  // namespace quorvane::base
