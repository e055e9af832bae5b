#include "core/base/unicode.hpp"
#include "core/telemetry_store/statements.hpp"
#include "core/telemetry_store/store.hpp"
#include "core/telemetry_store/store_detail.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace quorvane::telemetry_store {

namespace {

using detail::database_error;
using detail::guarded;

// The instants a listing can carry: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z.
constexpr std::int64_t kMinSupportedMs = -62'167'219'200'000;
constexpr std::int64_t kMaxSupportedMs = 253'402'300'799'999;

base::DateTime from_unix_ms(std::int64_t ms) noexcept {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return base::DateTime::from_unix(seconds, static_cast<std::uint32_t>(rest) * 1'000'000U);
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The current row of the select statement, read through the C interface: a query walks every
// row of its range, and the wrapper's per-column objects cost more than the rows themselves.
// Types are checked strictly: a value that another program stored with another type fails the
// row instead of being guessed at.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    int type(int index) const noexcept { return sqlite3_column_type(statement_, index); }
    std::int64_t int64(int index) const noexcept { return sqlite3_column_int64(statement_, index); }
    double real(int index) const noexcept { return sqlite3_column_double(statement_, index); }
    std::string_view text(int index) const noexcept {
        const auto* bytes = sqlite3_column_text(statement_, index);
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
        return {reinterpret_cast<const char*>(bytes), size};
    }

    TelemetryStoreError fail(int index, std::string_view what) const {
        return database_error(fmt::format("column {} of the row at observed_ms {} {}",
                                          sqlite3_column_name(statement_, index), int64(0), what));
    }

private:
    sqlite3_stmt* statement_;
};

// Reads rows into one sample, reusing its storage. Every row is checked completely; the values
// of a row are only taken when it is kept, since a query reads far more rows than it returns.
// Rows of one store almost always carry the same device id and access-control text, so the last
// texts found good are remembered and not checked again.
class RowReader {
public:
    // `range_supported`: the statement's bounds lie within the supported dates, so every row it
    // gives does too (observed_ms is the table's integer key, bounded by the statement).
    explicit RowReader(bool range_supported) : range_supported_(range_supported) {}

    Result<void> read(const Row& row, bool keep, payloads::HealthSamplePayload& sample) {
        using S = payloads::HealthSamplePayload;
        if (!range_supported_ || keep) {
            const std::int64_t observed_ms = row.int64(0);
            if (observed_ms < kMinSupportedMs || observed_ms > kMaxSupportedMs) {
                return row.fail(0, "is outside the supported date range");
            }
            if (keep) sample.observed_at = from_unix_ms(observed_ms);
        }
        if (row.type(1) != SQLITE_TEXT) return row.fail(1, "is not text");
        if (std::string_view device = row.text(1); !device_id_ || device != device_text_) {
            auto id = base::Uuid::parse(device);
            if (!id) return row.fail(1, "does not hold a UUID");
            device_text_.assign(device);
            device_id_ = *id;
        }
        for (int index : {2, 7, 8, 9, 10, 11, 12, 13, 14}) {
            if (row.type(index) != SQLITE_INTEGER) return row.fail(index, "is not an integer");
        }
        for (int index : {3, 4, 5, 6}) {
            const int type = row.type(index);
            if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
                return row.fail(index, "is not a number");
            }
        }
        const int mac_type = row.type(15);
        if (mac_type == SQLITE_TEXT) {
            // SQLite takes any bytes as TEXT; the listing is JSON and must be UTF-8.
            if (std::string_view mac = row.text(15); mac != mac_text_) {
                if (!base::is_valid_utf8(mac)) return row.fail(15, "is not UTF-8 text");
                mac_text_.assign(mac);
            }
        } else if (mac_type != SQLITE_NULL) {
            return row.fail(15, "is not text");
        }
        if (!keep) return {};

        sample.device_id = *device_id_;
        struct Counter {
            int index;
            std::uint64_t S::*field;
        };
        static constexpr Counter kCounters[] = {
            {2, &S::uptime_seconds},
            {7, &S::memory_total_bytes},
            {8, &S::memory_available_bytes},
            {9, &S::swap_total_bytes},
            {10, &S::swap_free_bytes},
            {11, &S::network_received_bytes},
            {12, &S::network_transmitted_bytes},
        };
        for (const auto& c : kCounters) {
            const std::int64_t value = row.int64(c.index);
            sample.*c.field = value < 0 ? 0 : static_cast<std::uint64_t>(value);
        }
        sample.cpu_usage_percent = row.real(3);
        sample.load_average_1 = row.real(4);
        sample.load_average_5 = row.real(5);
        sample.load_average_15 = row.real(6);
        constexpr std::int64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
        const std::int64_t failed = row.int64(13);
        sample.failed_service_count =
            static_cast<std::uint32_t>(failed < 0 || failed > kMaxCount ? kMaxCount : failed);
        sample.reboot_required = row.int64(14) != 0;
        if (mac_type == SQLITE_NULL) {
            sample.mandatory_access_control.reset();
        } else {
            sample.mandatory_access_control = mac_text_;
        }
        return {};
    }

private:
    bool range_supported_;
    std::string device_text_;
    std::optional<base::Uuid> device_id_;  // of device_text_, once one was found good
    std::string mac_text_;
};

}  // namespace

Result<payloads::TelemetryListingPayload> query(const std::filesystem::path& path,
                                                const base::DateTime& from,
                                                const base::DateTime& to, std::uint64_t limit) {
    // Callers validate limit >= 1; a 0 is treated as 1 rather than dividing by it.
    limit = std::max<std::uint64_t>(limit, 1);
    auto db = open(path);
    if (!db) {
        // Most often the shared index of the journal, which the first connection to come grows
        // anew, on a full file system: the samples are there to read all the same, through a
        // connection that holds the database alone for the query's time. The sampler's insert
        // waits meanwhile (it fails on such a file system anyway).
        auto alone = detail::open_alone(path);
        if (!alone) return db.error();
        db = std::move(alone);
    }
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

        sqlite3* handle = db->getHandle();
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(handle, sql::kSelect, -1, &raw, nullptr) != SQLITE_OK) {
            return database_error(sqlite3_errmsg(handle));
        }
        StatementHandle select(raw);
        if (sqlite3_bind_int64(raw, 1, from_ms) != SQLITE_OK ||
            sqlite3_bind_int64(raw, 2, to_ms) != SQLITE_OK) {
            return database_error(sqlite3_errmsg(handle));
        }

        payloads::TelemetryListingPayload listing;
        listing.samples.reserve(static_cast<std::size_t>(std::min(count, limit)));
        payloads::HealthSamplePayload sample;
        RowReader reader(from_ms >= kMinSupportedMs && to_ms <= kMaxSupportedMs);
        const Row row(raw);
        // Row i is kept when i is a multiple of k (counted down, not divided) or the last one.
        std::uint64_t until_kept = 0;
        for (std::uint64_t i = 0;; ++i) {
            const int step = sqlite3_step(raw);
            if (step == SQLITE_DONE) break;
            if (step != SQLITE_ROW) return database_error(sqlite3_errmsg(handle));
            // Every row is read, kept or not: one unreadable row fails the whole query.
            const bool multiple = until_kept == 0;
            until_kept = multiple ? k - 1 : until_kept - 1;
            const bool keep = multiple || i + 1 == count;
            if (auto read = reader.read(row, keep, sample); !read) return read.error();
            if (keep) listing.samples.push_back(sample);
        }
        if (listing.samples.size() > limit) listing.samples.erase(listing.samples.begin());
        listing.truncated = count > limit;
        return listing;
    });
}

}  // namespace quorvane::telemetry_store
