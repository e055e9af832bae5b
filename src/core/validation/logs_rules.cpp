#include "core/validation/logs_rules.hpp"

#include "core/validation/services_rules.hpp"

#include <optional>
#include <string>

namespace quorvane::validation {
namespace {

bool is_valid_metadata(const std::optional<std::string>& text) {
    return !text || (!text->empty() && text->size() <= kMaxLogMetadataBytes);
}

}  // namespace

Result<> validate_logs_query(const payloads::LogsQueryPayload& query) {
    if (query.since_minutes < kMinLogsSinceMinutes || query.since_minutes > kMaxLogsSinceMinutes) {
        return ValidationError::invalid_field("logs.query.since_minutes");
    }
    if (query.limit < 1 || query.limit > kMaxLogEntries) {
        return ValidationError::invalid_field("logs.query.limit");
    }
    if (query.maximum_priority && *query.maximum_priority > kMaxLogPriority) {
        return ValidationError::invalid_field("logs.query.maximum_priority");
    }
    if (query.service) {
        if (auto r = check_service_name(*query.service); !r) return r;
    }
    return {};
}

Result<> validate_logs_listing(std::span<const payloads::LogEntryPayload> entries) {
    if (entries.size() > kMaxLogEntries) {
        return ValidationError::too_many_values("logs.listing.entries");
    }
    for (const auto& entry : entries) {
        if (entry.timestamp_microseconds == 0 || entry.priority > kMaxLogPriority ||
            entry.message.empty()) {
            return ValidationError::invalid_field("logs.entry");
        }
        if (entry.message.size() > kMaxLogMessageBytes) {
            return ValidationError::invalid_field("logs.entry.message");
        }
        // The journal's own texts: only their length is bounded, no alphabet is imposed.
        if (!is_valid_metadata(entry.service) || !is_valid_metadata(entry.identifier) ||
            !is_valid_metadata(entry.boot_id)) {
            return ValidationError::invalid_field("logs.entry.metadata");
        }
    }
    return {};
}

}  // namespace quorvane::validation
