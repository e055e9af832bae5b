#pragma once

#include "core/base/json/base_codecs.hpp"
#include "core/base/json/traits.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace quorvane::payloads {

// One snapshot of the machine's health. Its JSON object has every member, in this order; an
// absent access control is null and a float that is not finite is null.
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

namespace quorvane::json {

template <>
struct Record<payloads::HealthSamplePayload> {
    using T = payloads::HealthSamplePayload;
    static constexpr std::string_view name = "HealthSamplePayload";
    static constexpr auto fields = std::make_tuple(
        field("device_id", &T::device_id), field("observed_at", &T::observed_at),
        field("uptime_seconds", &T::uptime_seconds),
        field("cpu_usage_percent", &T::cpu_usage_percent),
        field("load_average_1", &T::load_average_1), field("load_average_5", &T::load_average_5),
        field("load_average_15", &T::load_average_15),
        field("memory_total_bytes", &T::memory_total_bytes),
        field("memory_available_bytes", &T::memory_available_bytes),
        field("swap_total_bytes", &T::swap_total_bytes),
        field("swap_free_bytes", &T::swap_free_bytes),
        field("network_received_bytes", &T::network_received_bytes),
        field("network_transmitted_bytes", &T::network_transmitted_bytes),
        field("failed_service_count", &T::failed_service_count),
        field("reboot_required", &T::reboot_required),
        optional_field("mandatory_access_control", &T::mandatory_access_control));
};

}  // namespace quorvane::json
