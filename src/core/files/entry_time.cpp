#include "core/files/entry_time.hpp"

namespace quorvane::files {

std::optional<base::DateTime> modified_at(const struct timespec& time) noexcept {
    if (time.tv_nsec < 0 || time.tv_nsec >= 1'000'000'000) return std::nullopt;
    if (time.tv_sec < base::kFirstFourDigitYearSecond ||
        time.tv_sec > base::kLastFourDigitYearSecond) {
        return std::nullopt;
    }
    return base::DateTime::from_unix(static_cast<std::int64_t>(time.tv_sec),
                                     static_cast<std::uint32_t>(time.tv_nsec));
}

}  // namespace quorvane::files
