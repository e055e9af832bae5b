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

    // Crontabs come in any bytes; what the parser takes from them is UTF-8, and a command read
    // as cron reads it is written back to the same command.
    for (const bool user_column : {true, false}) {
        const Crontab crontab{.path = "/etc/cron.d/quorvane-agent",
                              .user_column = user_column,
                              .file_user = std::optional<std::string>("alice")};
        std::vector<CronEntry> entries;
        static_cast<void>(parse_crontab(crontab, text, entries));
        for (const auto& entry : entries) {
            const auto& task = entry.task;
            if (task.schedule.empty() || !task.command || task.command->empty() ||
                !quorvane::base::is_valid_utf8(task.id + task.name + task.schedule + *task.command +
                                               task.user.value_or(""))) {
                std::abort();
            }
        }
    }
    if (const auto command = cron_command(text)) {
        const auto written = cron_line_command(*command);
        if (written && cron_command(*written) != *command) std::abort();
    }
    if (const auto written = cron_line_command(text)) {
        if (cron_command(*written) != text) std::abort();
    }
    return 0;
}
