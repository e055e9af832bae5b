#pragma once

#include "core/payloads/logs_records.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::validation {

inline constexpr std::uint32_t kMinLogsSinceMinutes = 5;
inline constexpr std::uint32_t kMaxLogsSinceMinutes = 10'080;  // one week
inline constexpr std::uint64_t kMaxLogEntries = 200;
inline constexpr std::uint8_t kMaxLogPriority = 7;
inline constexpr std::size_t kMaxLogMessageBytes = 8'192;
inline constexpr std::size_t kMaxLogMetadataBytes = 512;

Result<> validate_logs_query(const payloads::LogsQueryPayload& query);

// The entries of a logs listing: at most 200, each with a time, a syslog priority and a message.
Result<> validate_logs_listing(std::span<const payloads::LogEntryPayload> entries);

}  // namespace quorvane::validation
