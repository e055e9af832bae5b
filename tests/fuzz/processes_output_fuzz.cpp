// Feeds one input to the readers of `ps` output, of a process's stat file and of a CPU share. A
// refusal is `InvalidOutput`; every record read has no start time yet and writes back to itself;
// a share with a minus sign is never read.
#include "core/base/unicode.hpp"
#include "core/processes/ps_parser.hpp"
#include "core/processes/start_time.hpp"
#include "core/validation/processes_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/round_trip.hpp"

namespace processes = quorvane::processes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto records = processes::parse_ps_output(text);
    if (!records) {
        if (records.error().kind() != processes::ProcessErrorKind::InvalidOutput) std::abort();
    } else {
        for (const auto& record : *records) {
            if (record.start_time_ticks != 0) std::abort();
            // A line that is not UTF-8 gives a record the listing rule leaves out unwritten.
            const auto utf8 = [](std::string_view field) {
                return quorvane::base::is_valid_utf8(field);
            };
            if (utf8(record.user) && utf8(record.state) &&
                (!record.command_line || utf8(*record.command_line))) {
                quorvane::fuzz::expect_writes_back(record);
            }
        }
    }
    (void)processes::start_time_from_stat(text);
    if (auto stat = processes::process_stat_from_text(text);
        stat && stat->start_time_ticks != processes::start_time_from_stat(text)) {
        std::abort();
    }
    if (auto tenths = processes::cpu_percent_tenths(text); tenths && text.starts_with('-')) {
        std::abort();
    }
    return 0;
}
