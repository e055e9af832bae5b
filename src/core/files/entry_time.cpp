#include "core/files/entry_time.hpp"

namespace quorvane::files {
namespace {

// The Unix seconds of 0000-01-01T00:00:00Z and of 9999-12-31T23:59:59Z: the instants with a
// four-digit year, the only ones the written form gives and the reader takes back.
constexpr std::int64_t kFirstFourDigitYearSecond = -62'167'219'200;
constexpr std::int64_t kLastFourDigitYearSecond = 253'402'300'799;

}  // namespace

std::optional<base::DateTime> modified_at(const struct timespec& time) noexcept {
    if (time.tv_nsec < 0 || time.tv_nsec >= 1'000'000'000) return std::nullopt;
    if (time.tv_sec < kFirstFourDigitYearSecond || time.tv_sec > kLastFourDigitYearSecond) {
        return std::nullopt;
    }
    return base::DateTime::from_unix(static_cast<std::int64_t>(time.tv_sec),
                                     static_cast<std::uint32_t>(time.tv_nsec));
}

}  // namespace quorvane::files
