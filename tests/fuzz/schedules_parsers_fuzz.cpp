// Feeds one input to the parsers of crontabs and systemctl output and checks the promises they
// make about their results.
#include "core/base/unicode.hpp"
#include "core/schedules/cron_entry.hpp"
#include "core/schedules/timers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::schedules;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto names = parse_timer_names(text);
    if (names.names.size() > kMaxTimerNames) std::abort();
    for (const auto& name : names.names) {
        if (!is_listed_timer_name(name)) std::abort();
    }
    static_cast<void>(parse_property_blocks(text));

    // The crontab parser takes text the scan has found to be UTF-8.
    if (!quorvane::base::is_valid_utf8(text)) return 0;
    for (const bool user_column : {true, false}) {
        const Crontab crontab{.path = "/etc/cron.d/quorvane-agent",
                              .user_column = user_column,
                              .file_user = std::optional<std::string>("alice")};
        std::vector<CronEntry> entries;
        parse_crontab(crontab, text, entries);
        for (const auto& entry : entries) {
            if (entry.task.schedule.empty() || !entry.task.command || entry.task.command->empty()) {
                std::abort();
            }
        }
    }
    return 0;
}
