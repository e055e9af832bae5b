#include "core/telemetry_store/store.hpp"

#include "core/telemetry_store/statements.hpp"
#include "core/telemetry_store/store_detail.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace quorvane::telemetry_store {

using detail::guarded;

namespace {

constexpr std::int64_t kMaxStored = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();

std::int64_t stored_unsigned(std::uint64_t value) noexcept {
    return value > static_cast<std::uint64_t>(kMaxStored) ? kMaxStored
                                                          : static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t to_unix_ms(const base::DateTime& time) noexcept {
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(time.unix_seconds(), std::int64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, std::int64_t{time.subsecond_nanoseconds() / 1'000'000U}, &ms)) {
        return time.unix_seconds() < 0 ? kMinInt64 : kMaxStored;
    }
    return ms;
}

void detail::bind_sample(SQLite::Statement& insert, const payloads::HealthSamplePayload& sample) {
    insert.bind(1, to_unix_ms(sample.observed_at));
    insert.bind(2, sample.device_id.to_string());
    insert.bind(3, stored_unsigned(sample.uptime_seconds));
    insert.bind(4, sample.cpu_usage_percent);
    insert.bind(5, sample.load_average_1);
    insert.bind(6, sample.load_average_5);
    insert.bind(7, sample.load_average_15);
    insert.bind(8, stored_unsigned(sample.memory_total_bytes));
    insert.bind(9, stored_unsigned(sample.memory_available_bytes));
    insert.bind(10, stored_unsigned(sample.swap_total_bytes));
    insert.bind(11, stored_unsigned(sample.swap_free_bytes));
    insert.bind(12, stored_unsigned(sample.network_received_bytes));
    insert.bind(13, stored_unsigned(sample.network_transmitted_bytes));
    insert.bind(14, static_cast<std::int64_t>(sample.failed_service_count));
    insert.bind(15, std::int64_t{sample.reboot_required ? 1 : 0});
    if (sample.mandatory_access_control) {
        insert.bind(16, *sample.mandatory_access_control);
    } else {
        insert.bind(16);
    }
}

namespace {

Result<SQLite::Database> open_connection(const std::filesystem::path& path, bool alone) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return TelemetryStoreError{TelemetryStoreErrorKind::Directory, Cause::os(ec)};
    }
    return guarded([&]() -> Result<SQLite::Database> {
        // Each connection stays on the thread that opened it, so SQLite's per-call connection
        // mutex is left out: a query makes several calls for each of its many rows.
        SQLite::Database db(path.string(),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
        // The time-out goes first: switching a new file to the write-ahead journal takes a lock
        // that a second connection opening at the same moment must wait for, not fail on.
        db.exec(fmt::format("PRAGMA busy_timeout = {}", kBusyTimeoutMs));
        // Before the journal is first read: the connection then keeps the journal's index in
        // its own memory, not in the shared file beside the database.
        if (alone) db.exec("PRAGMA locking_mode = EXCLUSIVE");
        db.exec("PRAGMA journal_mode = WAL");
        db.exec(sql::kSchema);
        return db;
    });
}

}  // namespace

Result<SQLite::Database> open(const std::filesystem::path& path) {
    return open_connection(path, false);
}

Result<SQLite::Database> detail::open_alone(const std::filesystem::path& path) {
    return open_connection(path, true);
}

Result<void> insert_sample(const std::filesystem::path& path,
                           const payloads::HealthSamplePayload& sample) {
    auto db = open(path);
    if (!db) return db.error();
    return guarded([&]() -> Result<void> {
        const std::int64_t observed_ms = to_unix_ms(sample.observed_at);
        {
            SQLite::Statement insert(*db, sql::kInsert);
            detail::bind_sample(insert, sample);
            insert.exec();
        }
        std::int64_t cutoff = 0;
        if (__builtin_sub_overflow(observed_ms, kRetentionMs, &cutoff)) cutoff = kMinInt64;
        SQLite::Statement prune(*db, sql::kPrune);
        prune.bind(1, cutoff);
        prune.exec();
        return {};
    });
}

}  // namespace quorvane::telemetry_store
