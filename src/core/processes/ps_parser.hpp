#pragma once

// The reading of `ps -eo pid=,ppid=,user:256=,stat=,pcpu=,rss=,etimes=,nlwp=,args=`: a pure
// function over the tool's standard output. The start time and the command name are not ps
// columns; the records come back with `start_time_ticks` 0 and an empty `command` for the
// caller to fill in from the kernel.

#include "core/payloads/processes_records.hpp"
#include "core/processes/process_error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::processes {

// The most characters of a command line that are kept; a longer one is cut to its beginning.
inline constexpr std::size_t kMaxCommandLineChars = 4'096;

// The fields of one line, split at runs of Unicode white space.
class FieldCursor {
public:
    explicit FieldCursor(std::string_view line) noexcept : line_(line) {}
    // The next field, or nothing when the line is used up.
    std::optional<std::string_view> next() noexcept;
    // What is left after the fields taken so far, its fields joined by single blanks; nothing
    // when no field is left.
    std::optional<std::string> rest();

private:
    std::string_view line_;
    std::size_t pos_ = 0;
};

// The next field read as an unsigned 32-bit decimal number with an optional leading "+".
Result<std::uint32_t> parse_u32_field(FieldCursor& fields);
// The same for 64 bits.
Result<std::uint64_t> parse_u64_field(FieldCursor& fields);

// A ps CPU share in tenths of a percent: a finite decimal without a minus sign (not even -0),
// at most 429,496,729.5, times ten rounded half away from zero. Nothing when it is not one.
std::optional<std::uint32_t> cpu_percent_tenths(std::string_view field) noexcept;

// The records of every non-blank line, in ps's order. Text fields keep their bytes: a line that
// is not UTF-8 gives a record that the listing rule leaves out, and costs no other. One line that
// lacks a column or holds an unreadable number fails the whole output with `InvalidOutput`.
Result<std::vector<payloads::ProcessRecordPayload>> parse_ps_output(std::string_view output);

}  // namespace quorvane::processes
