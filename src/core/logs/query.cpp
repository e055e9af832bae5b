#include "core/logs/query.hpp"

#include "core/base/unicode.hpp"
#include "core/logs/journal_parser.hpp"
#include "core/validation/logs_rules.hpp"

#include <fmt/format.h>

namespace quorvane::logs {

std::vector<std::string> journalctl_arguments(const payloads::LogsQueryPayload& query) {
    // One line more than asked, so that a listing with more entries can say so.
    std::vector<std::string> args{"--no-pager",    "--quiet",
                                  "--output=json", "--reverse",
                                  "--lines",       std::to_string(query.limit + 1),
                                  "--since",       fmt::format("-{}min", query.since_minutes)};
    if (query.maximum_priority) {
        args.push_back(fmt::format("--priority=0..{}", *query.maximum_priority));
    }
    if (query.service) {
        args.emplace_back("--unit");
        args.push_back(*query.service);
    }
    return args;
}

Result<payloads::LogsListingPayload> query_journal(command::Runner& runner,
                                                   const payloads::LogsQueryPayload& query,
                                                   std::chrono::milliseconds timeout) {
    if (!validation::validate_logs_query(query)) return LogsErrorKind::InvalidQuery;
    command::Invocation journalctl{.tool = command::Tool::Journalctl,
                                   .args = journalctl_arguments(query),
                                   .timeout = timeout,
                                   .output_cap = kMaxJournalOutput,
                                   .lookup = command::Lookup::FixedPath,
                                   .environment = command::Environment::Controlled};
    // Past the limit the run is killed at once: nothing of it would be used.
    journalctl.stop_at_cap = true;
    auto out = runner.run(journalctl);
    if (!out) {
        using enum command::CommandErrorKind;
        switch (out.error().kind()) {
        case OutputLimit: return LogsErrorKind::TooMuchData;
        case Failed:
        case TimedOut: return LogsErrorKind::CommandFailed;
        case InvalidArgument:
        case NotFound:
        case Spawn:
        case Io: return LogsError{LogsErrorKind::Io, Cause::of(out.error())};
        }
        return LogsError{LogsErrorKind::Io, Cause::of(out.error())};
    }
    if (!base::is_valid_utf8(out->out)) return LogsErrorKind::InvalidData;
    return parse_journal_output(out->out, query.limit);
}

}  // namespace quorvane::logs
