#pragma once

#include "core/base/rfc3339.hpp"
#include "core/payloads/health.hpp"

#include <cstdint>
#include <vector>

namespace quorvane::payloads {

// The request of a telemetry query: a time range, both ends inclusive, and a sample limit.
struct TelemetryQueryPayload {
    base::DateTime from;
    base::DateTime to;
    std::uint64_t limit = 0;
};

// The answer of a telemetry query: samples oldest first.
struct TelemetryListingPayload {
    std::vector<HealthSamplePayload> samples;
    bool truncated = false;  // the range held more samples than the limit
};

}  // namespace quorvane::payloads
