// Feeds one input to the reader of `journalctl --output=json`, whose messages any local program
// may write. A refusal is `InvalidData`; a listing read keeps the limit, says `truncated` when it
// cut, passes the entry rule and writes back to itself.
#include "core/logs/journal_parser.hpp"
#include "core/validation/logs_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/round_trip.hpp"

namespace logs = quorvane::logs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{1000}}) {
        auto listing = logs::parse_journal_output(text, limit);
        if (!listing) {
            if (listing.error().kind() != logs::LogsErrorKind::InvalidData) std::abort();
            continue;
        }
        if (listing->entries.size() > limit ||
            (listing->truncated && listing->entries.size() < limit) ||
            !quorvane::validation::validate_logs_listing(listing->entries)) {
            std::abort();
        }
        quorvane::fuzz::expect_writes_back(*listing);
    }
    logs::JournalLines lines(text);
    for (;;) {
        auto entry = lines.next();
        if (!entry) {
            if (entry.error().kind() != logs::LogsErrorKind::InvalidData) std::abort();
            break;
        }
        if (!*entry) break;
    }
    return 0;
}
