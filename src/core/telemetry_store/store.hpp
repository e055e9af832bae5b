#pragma once

#include "core/base/rfc3339.hpp"
#include "core/payloads/health_records.hpp"
#include "core/payloads/telemetry_records.hpp"
#include "core/telemetry_store/telemetry_store_error.hpp"

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

// The health samples of the last 30 days in one SQLite table. Every operation opens its own
// connection, does its work and closes it, so operations may run on any number of threads at
// once; all of them block and belong on the blocking pool.
namespace quorvane::telemetry_store {

inline constexpr char kDatabaseFileName[] = "telemetry.sqlite3";
inline constexpr int kBusyTimeoutMs = 2000;
// Samples older than this, measured back from the newest inserted sample, are pruned.
inline constexpr std::int64_t kRetentionMs = 2'592'000'000;  // 30 days

// Opens (creating when missing) the database and its directory, with the write-ahead journal,
// the busy time-out and the table in place. The connection belongs to the calling thread.
Result<SQLite::Database> open(const std::filesystem::path& path);

// Stores one sample (replacing one of the same millisecond), then prunes the samples older than
// 30 days before it.
Result<void> insert_sample(const std::filesystem::path& path,
                           const payloads::HealthSamplePayload& sample);

// The samples of [from, to] (both inclusive, to the millisecond), oldest first, thinned to at
// most `limit`; `truncated` tells that the range held more. `limit` must be at least 1.
Result<payloads::TelemetryListingPayload> query(const std::filesystem::path& path,
                                                const base::DateTime& from,
                                                const base::DateTime& to, std::uint64_t limit);

// Milliseconds since the epoch, the floor of the exact value.
std::int64_t to_unix_ms(const base::DateTime& time) noexcept;

}  // namespace quorvane::telemetry_store
