#pragma once

#include "core/base/json/base_codecs.hpp"
#include "core/base/json/traits.hpp"
#include "core/base/rfc3339.hpp"
#include "core/payloads/health_records.hpp"

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvane::payloads {

// The request of a telemetry query: a time range, both ends inclusive, and a sample limit. It
// reads from an object or from an array of the three values in this order.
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

namespace quorvane::json {

template <>
struct Record<payloads::TelemetryQueryPayload> {
    using T = payloads::TelemetryQueryPayload;
    static constexpr std::string_view name = "TelemetryQueryPayload";
    static constexpr auto fields =
        std::make_tuple(field("from", &T::from), field("to", &T::to), field("limit", &T::limit));
};

template <>
struct Record<payloads::TelemetryListingPayload> {
    using T = payloads::TelemetryListingPayload;
    static constexpr std::string_view name = "TelemetryListingPayload";
    static constexpr auto fields =
        std::make_tuple(field("samples", &T::samples), field("truncated", &T::truncated));
};

}  // namespace quorvane::json
