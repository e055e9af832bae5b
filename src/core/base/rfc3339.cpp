#include "core/base/rfc3339.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>

namespace quorvane::base {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// A cursor over the text; every read checks the remaining length first.
class Reader {
public:
    explicit Reader(std::string_view text) noexcept : text_(text) {}

    bool at_end() const noexcept { return pos_ == text_.size(); }
    bool peek_is(char ch) const noexcept { return pos_ < text_.size() && text_[pos_] == ch; }
    bool peek_digit() const noexcept {
        return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
    }
    bool take(std::string_view what) noexcept {
        if (text_.substr(pos_).starts_with(what)) {
            pos_ += what.size();
            return true;
        }
        return false;
    }
    char next() noexcept { return text_[pos_++]; }

    // Exactly `count` decimal digits.
    Result<int, DateTimeError> digits(std::size_t count) noexcept {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (at_end()) return DateTimeErrorKind::TooShort;
            if (!peek_digit()) return DateTimeErrorKind::Invalid;
            value = value * 10 + (next() - '0');
        }
        return value;
    }
    Result<void, DateTimeError> expect(char ch) noexcept {
        if (at_end()) return DateTimeErrorKind::TooShort;
        if (next() != ch) return DateTimeErrorKind::Invalid;
        return {};
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

DateTime DateTime::from_time_point(std::chrono::system_clock::time_point point) noexcept {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch());
    const std::int64_t count = nanos.count();
    const std::int64_t seconds = floor_div(count, kNanosPerSecond);
    return from_unix(seconds, static_cast<std::uint32_t>(count - seconds * kNanosPerSecond));
}

DateTime DateTime::now() noexcept {
    return from_time_point(std::chrono::system_clock::now());
}

std::int64_t whole_seconds_between(const DateTime& earlier, const DateTime& later) noexcept {
    std::int64_t seconds = later.unix_seconds() - earlier.unix_seconds();
    const auto nanos = static_cast<std::int64_t>(later.subsecond_nanoseconds()) -
                       static_cast<std::int64_t>(earlier.subsecond_nanoseconds());
    // Truncate toward zero: a partial second never rounds the magnitude up.
    if (seconds > 0 && nanos < 0) --seconds;
    if (seconds < 0 && nanos > 0) ++seconds;
    return seconds;
}

Result<DateTime, DateTimeError> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    Reader in{text};

    auto year = in.digits(4);
    if (!year) return year.error();
    if (auto r = in.expect('-'); !r) return r.error();
    auto month = in.digits(2);
    if (!month) return month.error();
    if (auto r = in.expect('-'); !r) return r.error();
    auto day = in.digits(2);
    if (!day) return day.error();
    const year_month_day date{std::chrono::year{*year},
                              std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok()) return DateTimeErrorKind::OutOfRange;

    if (in.at_end()) return DateTimeErrorKind::TooShort;
    if (const char sep = in.next(); sep != 'T' && sep != 't' && sep != ' ') {
        return DateTimeErrorKind::Invalid;
    }

    auto hour = in.digits(2);
    if (!hour) return hour.error();
    if (auto r = in.expect(':'); !r) return r.error();
    auto minute = in.digits(2);
    if (!minute) return minute.error();
    if (auto r = in.expect(':'); !r) return r.error();
    auto second = in.digits(2);
    if (!second) return second.error();
    if (*hour > 23 || *minute > 59 || *second > 60) return DateTimeErrorKind::OutOfRange;

    std::uint32_t nanos = 0;
    if (in.take(".")) {
        if (!in.peek_digit())
            return in.at_end() ? DateTimeErrorKind::TooShort : DateTimeErrorKind::Invalid;
        std::uint32_t scale = kNanosPerSecond;
        while (in.peek_digit()) {
            const auto digit = static_cast<std::uint32_t>(in.next() - '0');
            if (scale > 1) {
                scale /= 10;
                nanos += digit * scale;
            }
        }
    }

    std::int64_t offset = 0;
    if (in.at_end()) return DateTimeErrorKind::TooShort;
    if (in.take("Z") || in.take("z")) {
        offset = 0;
    } else {
        int sign = 0;
        if (in.take("+")) {
            sign = 1;
        } else if (in.take("-") || in.take("\u2212")) {
            sign = -1;
        } else {
            return DateTimeErrorKind::Invalid;
        }
        auto off_hours = in.digits(2);
        if (!off_hours) return off_hours.error();
        if (auto r = in.expect(':'); !r) return r.error();
        auto off_minutes = in.digits(2);
        if (!off_minutes) return off_minutes.error();
        if (*off_hours > 23 || *off_minutes > 59) return DateTimeErrorKind::OutOfRange;
        offset = sign * (*off_hours * 3600 + *off_minutes * 60);
    }
    if (!in.at_end()) return DateTimeErrorKind::Trailing;

    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    // Second 60 is the second after :59; the flag keeps it writable as :60.
    const std::int64_t local = days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
    return DateTime::from_unix(local - offset, nanos, *second == 60);
}

void append_rfc3339(std::string& out, const DateTime& time) {
    using namespace std::chrono;
    // A leap second is the instant after :59; write the :59 it follows, with seconds 60.
    const std::int64_t seconds = time.unix_seconds() - (time.is_leap_second() ? 1 : 0);
    const std::int64_t day_count = floor_div(seconds, kSecondsPerDay);
    const std::int64_t of_day = seconds - day_count * kSecondsPerDay;
    const year_month_day date{sys_days{days{day_count}}};
    const int second = static_cast<int>(of_day % 60) + (time.is_leap_second() ? 1 : 0);

    auto it = std::back_inserter(out);
    const int year = static_cast<int>(date.year());
    // Years beyond four digits only arise from reading a far offset at the ends of the range;
    // they are written with a sign so they are never mistaken for a four-digit year.
    if (year >= 0 && year <= 9999) {
        fmt::format_to(it, "{:04}", year);
    } else {
        fmt::format_to(it, "{:+05}", year);
    }
    fmt::format_to(it, "-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()), of_day / 3600, of_day / 60 % 60, second);
    const std::uint32_t nanos = time.subsecond_nanoseconds();
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            fmt::format_to(it, ".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            fmt::format_to(it, ".{:06}", nanos / 1'000);
        } else {
            fmt::format_to(it, ".{:09}", nanos);
        }
    }
    out.push_back('Z');
}

std::string format_rfc3339(const DateTime& time) {
    std::string out;
    out.reserve(30);
    append_rfc3339(out, time);
    return out;
}

}  // namespace quorvane::base
