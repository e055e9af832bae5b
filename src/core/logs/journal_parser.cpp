#include "core/logs/journal_parser.hpp"

#include "core/base/text_cleaning.hpp"
#include "core/base/unicode.hpp"
#include "core/validation/logs_rules.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <limits>
#include <string>

namespace quorvane::logs {
namespace {

constexpr std::size_t kMaxMessageBytes = validation::kMaxLogMessageBytes;
constexpr std::size_t kMaxMetadataBytes = validation::kMaxLogMetadataBytes;
constexpr std::uint8_t kDefaultPriority = 6;

// A field that is a JSON string of at least one byte; numbers, null and the byte arrays that
// journalctl writes for data that is not text count as missing.
std::optional<std::string_view> text_field(const boost::json::object& entry,
                                           std::string_view name) {
    const auto* value = entry.if_contains(name);
    if (value == nullptr || !value->is_string() || value->get_string().empty()) {
        return std::nullopt;
    }
    return std::string_view(value->get_string());
}

// An unsigned decimal number of type T with an optional leading "+".
template <class T>
std::optional<T> read_unsigned(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    T value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The first of the two fields that is present, cleaned and cut to the metadata bound.
std::optional<std::string> metadata(const boost::json::object& entry, std::string_view first,
                                    std::string_view second = {}) {
    auto text = text_field(entry, first);
    if (!text && !second.empty()) text = text_field(entry, second);
    if (!text) return std::nullopt;
    return base::sanitize_and_truncate(*text, kMaxMetadataBytes);
}

Result<payloads::LogEntryPayload> entry_of(const boost::json::object& entry) {
    payloads::LogEntryPayload out;
    const auto timestamp = read_unsigned<std::uint64_t>(text_field(entry, "__REALTIME_TIMESTAMP"));
    if (!timestamp || *timestamp == 0) return LogsErrorKind::InvalidData;
    out.timestamp_microseconds = *timestamp;
    const auto priority = read_unsigned<std::uint8_t>(text_field(entry, "PRIORITY"));
    out.priority =
        priority && *priority <= validation::kMaxLogPriority ? *priority : kDefaultPriority;
    out.message = base::sanitize_and_truncate(text_field(entry, "MESSAGE").value_or(kNoMessage),
                                              kMaxMessageBytes);
    out.service = metadata(entry, "_SYSTEMD_UNIT", "UNIT");
    out.identifier = metadata(entry, "SYSLOG_IDENTIFIER", "_COMM");
    out.process_id = read_unsigned<std::uint32_t>(text_field(entry, "_PID"));
    out.boot_id = metadata(entry, "_BOOT_ID");
    return out;
}

}  // namespace

Result<std::optional<payloads::LogEntryPayload>> JournalLines::next() {
    while (!rest_.empty()) {
        const auto end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (base::trim_unicode_whitespace(line).empty()) continue;
        boost::system::error_code ec;
        const auto value = boost::json::parse(line, ec);
        if (ec || !value.is_object() || value.get_object().empty()) {
            return LogsErrorKind::InvalidData;
        }
        auto entry = entry_of(value.get_object());
        if (!entry) return entry.error();
        return std::optional{std::move(*entry)};
    }
    return std::optional<payloads::LogEntryPayload>{};
}

Result<payloads::LogsListingPayload> parse_journal_output(std::string_view output,
                                                          std::uint64_t limit) {
    payloads::LogsListingPayload listing;
    JournalLines lines(output);
    for (;;) {
        auto entry = lines.next();
        if (!entry) return entry.error();
        if (!*entry) break;
        // Entries past the limit only tell that there were more; none is kept.
        if (listing.entries.size() < limit) {
            listing.entries.push_back(std::move(**entry));
        } else {
            listing.truncated = true;
        }
    }
    if (!validation::validate_logs_listing(listing.entries)) return LogsErrorKind::InvalidData;
    return listing;
}

}  // namespace quorvane::logs
