#include "core/telemetry_store/store.hpp"

#include "core/health/proc_text.hpp"
#include "core/telemetry_store/statements.hpp"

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

namespace {

constexpr std::int64_t kMaxStored = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();
// The instants a listing can carry: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z.
constexpr std::int64_t kMinSupportedMs = -62'167'219'200'000;
constexpr std::int64_t kMaxSupportedMs = 253'402'300'799'999;

TelemetryStoreError database_error(std::string text) {
    return TelemetryStoreError{TelemetryStoreErrorKind::Database, Cause::text(std::move(text))};
}

// SQLiteCpp reports every failure of the library as an exception; here it becomes a value.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        return database_error(e.what());
    }
}

std::int64_t stored_unsigned(std::uint64_t value) noexcept {
    return value > static_cast<std::uint64_t>(kMaxStored) ? kMaxStored
                                                          : static_cast<std::int64_t>(value);
}

base::DateTime from_unix_ms(std::int64_t ms) noexcept {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return base::DateTime::from_unix(seconds, static_cast<std::uint32_t>(rest) * 1'000'000U);
}

// One row of the select statement. Types are checked strictly: a value that another program
// stored with another type fails the row instead of being guessed at.
class RowReader {
public:
    explicit RowReader(SQLite::Statement& row) : row_(row), observed_ms_(row.getColumn(0)) {}

    std::int64_t observed_ms() const noexcept { return observed_ms_; }

    std::optional<std::int64_t> integer(int index) const {
        SQLite::Column c = row_.getColumn(index);
        if (c.getType() != SQLITE_INTEGER) return std::nullopt;
        return c.getInt64();
    }
    std::optional<std::uint64_t> count(int index) const {
        auto value = integer(index);
        if (!value) return std::nullopt;
        return *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
    }
    std::optional<double> real(int index) const {
        SQLite::Column c = row_.getColumn(index);
        if (c.getType() != SQLITE_FLOAT && c.getType() != SQLITE_INTEGER) return std::nullopt;
        return c.getDouble();
    }
    // Text columns must hold UTF-8; nullopt also for NULL.
    std::optional<std::string> text(int index) const {
        SQLite::Column c = row_.getColumn(index);
        if (c.getType() != SQLITE_TEXT) return std::nullopt;
        return c.getString();
    }
    bool is_null(int index) const { return row_.getColumn(index).isNull(); }

    TelemetryStoreError fail(int index, std::string_view what) const {
        return database_error(fmt::format("column {} of the row at observed_ms {} {}",
                                          row_.getColumnName(index), observed_ms_, what));
    }

private:
    SQLite::Statement& row_;
    std::int64_t observed_ms_;
};

Result<payloads::HealthSamplePayload> read_row(const RowReader& row) {
    payloads::HealthSamplePayload sample;
    if (row.observed_ms() < kMinSupportedMs || row.observed_ms() > kMaxSupportedMs) {
        return row.fail(0, "is outside the supported date range");
    }
    sample.observed_at = from_unix_ms(row.observed_ms());

    auto device = row.text(1);
    if (!device) return row.fail(1, "is not text");
    auto device_id = base::Uuid::parse(*device);
    if (!device_id) return row.fail(1, "does not hold a UUID");
    sample.device_id = *device_id;

    struct Counter {
        int index;
        std::uint64_t payloads::HealthSamplePayload::*field;
    };
    using S = payloads::HealthSamplePayload;
    constexpr Counter kCounters[] = {
        {2, &S::uptime_seconds},
        {7, &S::memory_total_bytes},
        {8, &S::memory_available_bytes},
        {9, &S::swap_total_bytes},
        {10, &S::swap_free_bytes},
        {11, &S::network_received_bytes},
        {12, &S::network_transmitted_bytes},
    };
    for (const auto& c : kCounters) {
        auto value = row.count(c.index);
        if (!value) return row.fail(c.index, "is not an integer");
        sample.*c.field = *value;
    }

    struct Real {
        int index;
        double payloads::HealthSamplePayload::*field;
    };
    constexpr Real kReals[] = {{3, &S::cpu_usage_percent},
                               {4, &S::load_average_1},
                               {5, &S::load_average_5},
                               {6, &S::load_average_15}};
    for (const auto& r : kReals) {
        auto value = row.real(r.index);
        if (!value) return row.fail(r.index, "is not a number");
        sample.*r.field = *value;
    }

    auto failed = row.integer(13);
    if (!failed) return row.fail(13, "is not an integer");
    constexpr std::int64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
    sample.failed_service_count =
        static_cast<std::uint32_t>(*failed < 0 || *failed > kMaxCount ? kMaxCount : *failed);

    auto reboot = row.integer(14);
    if (!reboot) return row.fail(14, "is not an integer");
    sample.reboot_required = *reboot != 0;

    if (!row.is_null(15)) {
        auto mac = row.text(15);
        if (!mac) return row.fail(15, "is not text");
        if (!health::is_valid_utf8(*mac)) return row.fail(15, "is not UTF-8 text");
        sample.mandatory_access_control = std::move(*mac);
    }
    return sample;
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

Result<SQLite::Database> open(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return TelemetryStoreError{TelemetryStoreErrorKind::Directory, Cause::os(ec)};
    }
    return guarded([&]() -> Result<SQLite::Database> {
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The time-out goes first: switching a new file to the write-ahead journal takes a lock
        // that a second connection opening at the same moment must wait for, not fail on.
        db.exec(fmt::format("PRAGMA busy_timeout = {}", kBusyTimeoutMs));
        db.exec("PRAGMA journal_mode = WAL");
        db.exec(sql::kSchema);
        return db;
    });
}

Result<void> insert_sample(const std::filesystem::path& path,
                           const payloads::HealthSamplePayload& sample) {
    auto db = open(path);
    if (!db) return db.error();
    return guarded([&]() -> Result<void> {
        const std::int64_t observed_ms = to_unix_ms(sample.observed_at);
        {
            SQLite::Statement insert(*db, sql::kInsert);
            insert.bind(1, observed_ms);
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

Result<payloads::TelemetryListingPayload> query(const std::filesystem::path& path,
                                                const base::DateTime& from,
                                                const base::DateTime& to, std::uint64_t limit) {
    // Callers validate limit >= 1; a 0 is treated as 1 rather than dividing by it.
    limit = std::max<std::uint64_t>(limit, 1);
    auto db = open(path);
    if (!db) return db.error();
    return guarded([&]() -> Result<payloads::TelemetryListingPayload> {
        const std::int64_t from_ms = to_unix_ms(from);
        const std::int64_t to_ms = to_unix_ms(to);

        std::uint64_t count = 0;
        {
            SQLite::Statement counter(*db, sql::kCount);
            counter.bind(1, from_ms);
            counter.bind(2, to_ms);
            if (!counter.executeStep()) return database_error("the count statement gave no row");
            SQLite::Column c = counter.getColumn(0);
            if (c.getType() != SQLITE_INTEGER || c.getInt64() < 0) {
                return database_error("the count statement gave no count");
            }
            count = static_cast<std::uint64_t>(c.getInt64());
        }
        // Every k-th row is kept, so that at most limit + 1 rows remain before the first goes.
        const std::uint64_t k = std::max<std::uint64_t>(1, count / limit + (count % limit != 0));

        payloads::TelemetryListingPayload listing;
        listing.samples.reserve(static_cast<std::size_t>(std::min(count, limit)));
        SQLite::Statement select(*db, sql::kSelect);
        select.bind(1, from_ms);
        select.bind(2, to_ms);
        for (std::uint64_t i = 0; select.executeStep(); ++i) {
            // Every row is read, kept or not: one unreadable row fails the whole query.
            auto sample = read_row(RowReader(select));
            if (!sample) return sample.error();
            if (i % k == 0 || i + 1 == count) listing.samples.push_back(std::move(*sample));
        }
        if (listing.samples.size() > limit) listing.samples.erase(listing.samples.begin());
        listing.truncated = count > limit;
        return listing;
    });
}

}  // namespace quorvane::telemetry_store
