#pragma once

#include "core/command/runner.hpp"
#include "core/logs/logs_error.hpp"
#include "core/payloads/logs_records.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::logs {

// The most standard output a journalctl run may print; exactly this much passes, and the run is
// killed as soon as it prints more.
inline constexpr std::size_t kMaxJournalOutput = 2'097'152;

// How long a query waits for journalctl before its process group is killed.
inline constexpr std::chrono::milliseconds kJournalTimeout{60'000};

// The journalctl arguments of a checked query: the newest `limit` + 1 entries of the last
// `since_minutes` minutes as JSON lines, newest first, then the priority range and the unit when
// the query names them.
std::vector<std::string> journalctl_arguments(const payloads::LogsQueryPayload& query);

// The newest entries of the journal that match the query. A query that breaks its rule is
// refused before anything runs (`InvalidQuery`); journalctl that does not succeed or outlives
// `timeout` is `CommandFailed`; more than kMaxJournalOutput bytes is `TooMuchData` (the run is
// killed, nothing of it is kept); output that is not UTF-8 or not journal entries is
// `InvalidData`. Blocking.
Result<payloads::LogsListingPayload> query_journal(
    command::Runner& runner, const payloads::LogsQueryPayload& query,
    std::chrono::milliseconds timeout = kJournalTimeout);

}  // namespace quorvane::logs
