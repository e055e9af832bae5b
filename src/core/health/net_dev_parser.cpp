#include "core/health/net_dev_parser.hpp"

#include "core/health/proc_text.hpp"

namespace quorvane::health {

namespace {
// Counters after the colon: 8 receive columns, then 8 transmit columns.
constexpr std::size_t kCounterColumns = 16;
constexpr std::size_t kReceivedBytesColumn = 0;
constexpr std::size_t kTransmittedBytesColumn = 8;
// The file opens with two lines of column headings.
constexpr std::size_t kHeadingLines = 2;
}  // namespace

Result<NetworkCounters> parse_net_dev(std::string_view text) {
    NetworkCounters sums;
    auto lines = split_lines(text);
    for (std::size_t i = kHeadingLines; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (trim(line.substr(0, colon)) == "lo") continue;
        auto fields = split_fields(line.substr(colon + 1));
        if (fields.size() < kCounterColumns) return HealthErrorKind::Invalid;
        auto received = parse_unsigned(fields[kReceivedBytesColumn]);
        auto transmitted = parse_unsigned(fields[kTransmittedBytesColumn]);
        if (!received || !transmitted) return HealthErrorKind::Invalid;
        sums.received_bytes = saturating_add(sums.received_bytes, *received);
        sums.transmitted_bytes = saturating_add(sums.transmitted_bytes, *transmitted);
    }
    return sums;
}

}  // namespace quorvane::health
