#pragma once

#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::payloads {

// One snapshot of the machine's health. The JSON form is written by health::write_sample.
struct HealthSamplePayload {
    base::Uuid device_id;
    base::DateTime observed_at;  // UTC, with nanoseconds
    std::uint64_t uptime_seconds = 0;
    double cpu_usage_percent = 0;
    double load_average_1 = 0;
    double load_average_5 = 0;
    double load_average_15 = 0;
    std::uint64_t memory_total_bytes = 0;
    std::uint64_t memory_available_bytes = 0;
    std::uint64_t swap_total_bytes = 0;
    std::uint64_t swap_free_bytes = 0;
    std::uint64_t network_received_bytes = 0;
    std::uint64_t network_transmitted_bytes = 0;
    std::uint32_t failed_service_count = 0;
    bool reboot_required = false;
    std::optional<std::string> mandatory_access_control;

    friend bool operator==(const HealthSamplePayload&, const HealthSamplePayload&) = default;
};

}  // namespace quorvane::payloads
