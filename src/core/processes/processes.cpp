#include "core/processes/processes.hpp"

#include "core/base/text_cleaning.hpp"
#include "core/base/unicode.hpp"
#include "core/processes/ps_parser.hpp"
#include "core/validation/processes_rules.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::processes {
namespace {

// `user:256` keeps long account names whole; plain `user` cuts them to eight characters. The
// command name is not a column: ps separates its columns with blanks, so a name holding one
// ("Web Content") could not be told from the command line after it. It is read from the stat
// file, which the listing reads for the start time anyway.
constexpr std::string_view kPsColumns = "pid=,ppid=,user:256=,stat=,pcpu=,rss=,etimes=,nlwp=,args=";

// A tool that ran out of time was killed: it failed like any tool ending by a signal.
ProcessError command_error(const command::CommandError& error) {
    switch (error.kind()) {
    case command::CommandErrorKind::Failed:
    case command::CommandErrorKind::TimedOut: return ProcessErrorKind::CommandFailed;
    case command::CommandErrorKind::OutputLimit: return ProcessErrorKind::OutputTooLarge;
    case command::CommandErrorKind::InvalidArgument:
    case command::CommandErrorKind::NotFound:
    case command::CommandErrorKind::Spawn:
    case command::CommandErrorKind::Io: break;
    }
    return ProcessError{ProcessErrorKind::Io, Cause::of(error)};
}

// The kernel's name as shown. Any process may give itself an empty or blank name, which the
// record rule would refuse and so hide the process from the listing; it is shown as one U+FFFD.
std::string shown_command(std::string_view name) {
    if (base::trim_unicode_whitespace(name).empty()) return "\uFFFD";
    return base::shown_field(name);
}

}  // namespace

Result<payloads::ProcessesListingPayload> assemble_listing(
    std::vector<payloads::ProcessRecordPayload> records, const ProcessStatReader& stat_of) {
    std::vector<payloads::ProcessRecordPayload> kept;
    kept.reserve(records.size());
    for (auto& record : records) {
        auto stat = stat_of(record.pid);
        if (!stat) {
            const auto kind = stat.error().kind();
            // It ended since ps saw it, or it is hidden from us; ps leaves those out as well.
            if (kind == base::IoKind::NotFound || kind == base::IoKind::PermissionDenied) continue;
            if (const auto& os = stat.error().os) {
                return ProcessError{ProcessErrorKind::Io, Cause::os(*os)};
            }
            return ProcessError{ProcessErrorKind::Io, Cause::text("invalid stat")};
        }
        record.start_time_ticks = stat->start_time_ticks;
        record.command = shown_command(stat->command);
        kept.push_back(std::move(record));
    }
    // Left out before the cut, so the cut counts listed processes only.
    const auto left_out = validation::leave_out_invalid_processes(kept);
    std::ranges::stable_sort(kept, {}, &payloads::ProcessRecordPayload::pid);
    payloads::ProcessesListingPayload listing;
    listing.truncated = left_out.any() || kept.size() > validation::kMaxProcessRecords;
    if (kept.size() > validation::kMaxProcessRecords) kept.resize(validation::kMaxProcessRecords);
    listing.processes = std::move(kept);
    if (!validation::validate_processes_listing(listing.processes)) {
        return ProcessErrorKind::InvalidOutput;
    }
    return listing;
}

Result<payloads::ProcessesListingPayload> list_processes(command::Runner& runner,
                                                         const ProcessBounds& bounds) {
    command::Invocation ps{.tool = command::Tool::Ps,
                           .args = {"-eo", std::string(kPsColumns), "--no-headers"},
                           .timeout = bounds.ps_time_limit,
                           .output_cap = kMaxPsOutputBytes,
                           .stop_at_cap = true};
    auto output = runner.run(ps);
    if (!output) return command_error(output.error());
    if (output->out.size() > kMaxPsOutputBytes) return ProcessErrorKind::OutputTooLarge;
    auto records = parse_ps_output(output->out);
    if (!records) return records.error();
    const auto& proc_root = bounds.proc_root;
    return assemble_listing(std::move(*records), [&proc_root](std::uint32_t pid) {
        return read_process_stat(pid, proc_root);
    });
}

Result<payloads::ProcessControlledPayload> control_process(command::Runner& runner,
                                                           std::uint32_t pid,
                                                           std::uint64_t start_time_ticks,
                                                           payloads::ProcessAction action,
                                                           const ProcessBounds& bounds) {
    if (pid == 0 || start_time_ticks == 0) return ProcessErrorKind::InvalidRequest;
    // Read just before the signal: the window in which the pid could change hands stays short.
    auto current = read_start_time_ticks(pid, bounds.proc_root);
    if (!current) {
        switch (current.error().kind()) {
        case base::IoKind::NotFound: return ProcessErrorKind::NotFound;
        case base::IoKind::PermissionDenied: return ProcessErrorKind::PermissionDenied;
        case base::IoKind::AlreadyExists:
        case base::IoKind::Other: break;
        }
        if (const auto& os = current.error().os) {
            return ProcessError{ProcessErrorKind::Io, Cause::os(*os)};
        }
        return ProcessError{ProcessErrorKind::Io, Cause::text("invalid stat")};
    }
    if (*current != start_time_ticks) return ProcessErrorKind::IdentityMismatch;
    const std::string signal = action == payloads::ProcessAction::Kill ? "-KILL" : "-TERM";
    command::Invocation kill{.tool = command::Tool::Kill,
                             .args = {signal, "--", std::to_string(pid)},
                             .timeout = bounds.kill_time_limit,
                             .output_cap = 4'096,
                             .environment = command::Environment::Inherit};
    if (auto done = runner.run(kill); !done) return command_error(done.error());
    return payloads::ProcessControlledPayload{pid, start_time_ticks, action};
}

}  // namespace quorvane::processes
