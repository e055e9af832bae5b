#pragma once

// Listing the processes of the machine and sending SIGTERM or SIGKILL to one of them. Both run
// in the root helper. A process is named by its pid together with its start time, so a signal
// never reaches a later process that took the same number.

#include "core/command/runner.hpp"
#include "core/payloads/processes_records.hpp"
#include "core/processes/process_error.hpp"
#include "core/processes/start_time.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace quorvane::processes {

inline constexpr std::size_t kMaxPsOutputBytes = 4'194'304;

// The time limits of the two tools (on expiry the tool's process group is killed and the
// operation fails) and the kernel's process directory. Tests give their own.
struct ProcessBounds {
    std::chrono::milliseconds ps_time_limit{30'000};
    std::chrono::milliseconds kill_time_limit{10'000};
    std::filesystem::path proc_root = "/proc";
};

// Reads the stat file of a pid; `read_process_stat` in production.
using ProcessStatReader =
    std::function<boost::system::result<ProcessStat, StartTimeError>(std::uint32_t pid)>;

// The listing of ps's records: each gets its start time and its command from the stat file (a
// process that is gone or out of reach by then is left out, without setting `truncated`); the
// command is only shown, so control characters and bytes that are not UTF-8 in it become
// U+FFFD, and a name that is empty or only white space is one U+FFFD. A record that breaks the
// record rule or repeats an identity is left out with `truncated` set; the rest sorted by pid, the
// first 2,048 kept, and checked by the listing rule
// (`InvalidOutput`). Any other failed read is `Io`.
Result<payloads::ProcessesListingPayload> assemble_listing(
    std::vector<payloads::ProcessRecordPayload> records, const ProcessStatReader& stat_of);

// Runs ps and builds the listing.
Result<payloads::ProcessesListingPayload> list_processes(command::Runner& runner,
                                                         const ProcessBounds& bounds = {});

// Signals the process when its start time, read just before, is still `start_time_ticks`.
Result<payloads::ProcessControlledPayload> control_process(command::Runner& runner,
                                                           std::uint32_t pid,
                                                           std::uint64_t start_time_ticks,
                                                           payloads::ProcessAction action,
                                                           const ProcessBounds& bounds = {});

}  // namespace quorvane::processes
