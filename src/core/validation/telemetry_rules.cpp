#include "core/validation/telemetry_rules.hpp"

#include <cmath>
#include <cstdint>
#include <tuple>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMaxAccessControlBytes = 64;

// A time as an instant: a leap second is held as the second after :59, so it is moved back to
// that :59 with nanoseconds past one second, which orders it after :59 and before the next
// minute.
std::tuple<std::int64_t, std::uint64_t> instant(const base::DateTime& t) {
    const bool leap = t.is_leap_second();
    return {t.unix_seconds() - (leap ? 1 : 0),
            std::uint64_t{t.subsecond_nanoseconds()} + (leap ? 1'000'000'000u : 0u)};
}

bool strictly_before(const base::DateTime& a, const base::DateTime& b) {
    return instant(a) < instant(b);
}

// Finite and not negative; negative zero passes.
bool is_plain_amount(double value) {
    return std::isfinite(value) && !(value < 0.0);
}

bool is_plausible(const payloads::HealthSamplePayload& s) {
    if (s.uptime_seconds == 0) return false;
    if (s.memory_total_bytes == 0 || s.memory_total_bytes < s.memory_available_bytes) return false;
    if (s.swap_total_bytes < s.swap_free_bytes) return false;
    if (!is_plain_amount(s.cpu_usage_percent) || !is_plain_amount(s.load_average_1) ||
        !is_plain_amount(s.load_average_5) || !is_plain_amount(s.load_average_15)) {
        return false;
    }
    if (s.cpu_usage_percent > 100.0) return false;
    if (s.mandatory_access_control &&
        (s.mandatory_access_control->empty() ||
         s.mandatory_access_control->size() > kMaxAccessControlBytes)) {
        return false;
    }
    return true;
}

}  // namespace

Result<> validate_telemetry_query(const payloads::TelemetryQueryPayload& query) {
    if (!strictly_before(query.from, query.to) || query.limit < 1 ||
        query.limit > kMaxTelemetrySamples) {
        return ValidationError::invalid_field("telemetry.query");
    }
    return {};
}

Result<> validate_telemetry_listing(std::span<const payloads::HealthSamplePayload> samples) {
    if (samples.size() > kMaxTelemetrySamples) {
        return ValidationError::too_many_values("telemetry.listing.samples");
    }
    for (const auto& sample : samples) {
        if (!is_plausible(sample)) return ValidationError::invalid_field("system.health");
    }
    // Every sample is judged before the order, so a bad sample wins over a bad order.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (!strictly_before(samples[i - 1].observed_at, samples[i].observed_at)) {
            return ValidationError::invalid_field("telemetry.listing.order");
        }
    }
    return {};
}

}  // namespace quorvane::validation
