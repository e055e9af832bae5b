#pragma once

#include "core/payloads/health_records.hpp"
#include "core/payloads/telemetry_records.hpp"
#include "core/validation/validation_error.hpp"

#include <span>

namespace quorvane::validation {

// The most samples a query may ask for and a listing may hold.
inline constexpr std::uint64_t kMaxTelemetrySamples = 5000;

// A telemetry query: `from` strictly before `to` and a limit of 1 to 5000, as one check
// ("telemetry.query").
Result<> validate_telemetry_query(const payloads::TelemetryQueryPayload& query);

// The samples a telemetry query is about to return: at most 5000, each plausible
// ("system.health"), then strictly increasing observation times ("telemetry.listing.order").
Result<> validate_telemetry_listing(std::span<const payloads::HealthSamplePayload> samples);

}  // namespace quorvane::validation
