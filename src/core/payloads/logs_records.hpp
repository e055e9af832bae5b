#pragma once

#include "core/base/json/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::payloads {

struct LogsQueryPayload {
    std::uint32_t since_minutes = 0;
    std::uint64_t limit = 0;
    std::optional<std::uint8_t> maximum_priority;
    std::optional<std::string> service;
};

// One journal entry. Its absent optional members are left out when written, not written as null.
struct LogEntryPayload {
    std::uint64_t timestamp_microseconds = 0;
    std::uint8_t priority = 0;
    std::string message;
    std::optional<std::string> service;
    std::optional<std::string> identifier;
    std::optional<std::uint32_t> process_id;
    std::optional<std::string> boot_id;
};

struct LogsListingPayload {
    std::vector<LogEntryPayload> entries;  // newest first
    bool truncated = false;
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Record<payloads::LogsQueryPayload> {
    using T = payloads::LogsQueryPayload;
    static constexpr std::string_view name = "LogsQueryPayload";
    static constexpr auto fields =
        std::make_tuple(field("since_minutes", &T::since_minutes), field("limit", &T::limit),
                        optional_field("maximum_priority", &T::maximum_priority, Absent::Omit),
                        optional_field("service", &T::service, Absent::Omit));
};

template <>
struct Record<payloads::LogEntryPayload> {
    using T = payloads::LogEntryPayload;
    static constexpr std::string_view name = "LogEntryPayload";
    static constexpr auto fields =
        std::make_tuple(field("timestamp_microseconds", &T::timestamp_microseconds),
                        field("priority", &T::priority), field("message", &T::message),
                        optional_field("service", &T::service, Absent::Omit),
                        optional_field("identifier", &T::identifier, Absent::Omit),
                        optional_field("process_id", &T::process_id, Absent::Omit),
                        optional_field("boot_id", &T::boot_id, Absent::Omit));
};

template <>
struct Record<payloads::LogsListingPayload> {
    using T = payloads::LogsListingPayload;
    static constexpr std::string_view name = "LogsListingPayload";
    static constexpr auto fields =
        std::make_tuple(field("entries", &T::entries), field("truncated", &T::truncated));
};

}  // namespace quorvane::json
