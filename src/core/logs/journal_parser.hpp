#pragma once

#include "core/logs/logs_error.hpp"
#include "core/payloads/logs_records.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::logs {

inline constexpr std::string_view kNoMessage = "[no message]";

// The entries of `journalctl --output=json` output, one JSON object a line, read one at a time.
class JournalLines {
public:
    explicit JournalLines(std::string_view output) noexcept : rest_(output) {}

    // The next entry; nothing at the end; `InvalidData` for a line that is not one non-empty
    // JSON object or an entry without a usable `__REALTIME_TIMESTAMP`. Blank lines are skipped.
    Result<std::optional<payloads::LogEntryPayload>> next();

private:
    std::string_view rest_;
};

// Every entry of the output (newest first, as journalctl printed them with "--reverse"); the
// first `limit` are kept and `truncated` tells whether there were more. One bad line fails the
// whole output with `InvalidData`, and so does a kept entry that breaks the entry rule.
Result<payloads::LogsListingPayload> parse_journal_output(std::string_view output,
                                                          std::uint64_t limit);

}  // namespace quorvane::logs
