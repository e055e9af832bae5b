/*
 * Runs the telemetry store against real SQLite files in temporary directories. Most tests build
 * samples with sample_at, store them with insert_sample and read them back with query; where the
 * stored columns must be seen or spoiled, a test opens its own SQLite connection to the same file.
 * Sample times are mostly whole seconds after kBaseMs, so positions can turn a listing back into
 * small sample numbers. Failures are told apart by error kind: Directory when the parent path
 * cannot be made, Database for what goes wrong after that.
 */
#include "core/telemetry_store/store.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::telemetry_store {
namespace {

using payloads::HealthSamplePayload;
using test_support::TempDir;

constexpr std::int64_t kBaseMs = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

// Splits milliseconds into whole seconds and nanoseconds: 1500 gives 1 s and 500'000'000 ns. ms
// must not be negative, since the remainder is cast to unsigned. extra_ns must stay below
// 1'000'000 for the result to remain within the same millisecond.
base::DateTime at_ms(std::int64_t ms, std::uint32_t extra_ns = 0) {
    return base::DateTime::from_unix(ms / 1000,
                                     static_cast<std::uint32_t>(ms % 1000) * 1'000'000U + extra_ns);
}

const base::Uuid kDevice = base::Uuid::parse("6f1c2a4e-9b3d-4c8e-a1f2-0d9e8c7b6a50").value();

// Samples made here differ only in observed_at, so a test changes just the field it is about, and
// two samples of the same time compare equal.
HealthSamplePayload sample_at(std::int64_t ms) {
    HealthSamplePayload s;
    s.device_id = kDevice;
    s.observed_at = at_ms(ms);
    s.uptime_seconds = 1000;
    s.cpu_usage_percent = 12.5;
    s.load_average_1 = 0.25;
    s.load_average_5 = 0.5;
    s.load_average_15 = 0.75;
    s.memory_total_bytes = 8u << 30;
    s.memory_available_bytes = 4u << 30;
    s.swap_total_bytes = 2u << 30;
    s.swap_free_bytes = 1u << 30;
    s.network_received_bytes = 123456789;
    s.network_transmitted_bytes = 987654321;
    s.failed_service_count = 2;
    s.reboot_required = true;
    s.mandatory_access_control = "SELinux enforcing";
    return s;
}

// Each test gets a fresh fixture and so its own directory. Nothing here creates the "state"
// directory or the database; the first store call of a test does.
class StoreTest : public ::testing::Test {
protected:
    std::filesystem::path db_path() const { return dir_ / "state" / "telemetry.sqlite3"; }

    // A failed ASSERT returns from this helper only, so the calling test records the failure but
    // carries on.
    void insert(const HealthSamplePayload& s) {
        auto done = insert_sample(db_path(), s);
        ASSERT_TRUE(done) << done.error().message();
    }
    // Samples 0..n-1, one second apart.
    void fill(int n) {
        for (int i = 0; i < n; ++i) insert(sample_at(kBaseMs + i * 1000));
    }
    // The positions (by second after kBaseMs) of the samples a query returns.
    std::vector<int> positions(const payloads::TelemetryListingPayload& listing) const {
        // Keeps the order of the listing, so comparing the result with a literal list checks the
        // order of the samples as well as which ones came back.
        std::vector<int> out;
        for (const auto& s : listing.samples) {
            out.push_back(static_cast<int>((to_unix_ms(s.observed_at) - kBaseMs) / 1000));
        }
        return out;
    }
    // The range runs from 1 ms before kBaseMs to 1'000'000'000 ms (about eleven and a half days)
    // after it; a sample outside that is not seen. ASSERT cannot be used in a function that
    // returns a value, so a failed query is recorded and an empty listing returned.
    payloads::TelemetryListingPayload query_all(std::uint64_t limit) {
        auto got = query(db_path(), at_ms(kBaseMs - 1), at_ms(kBaseMs + 1'000'000'000), limit);
        EXPECT_TRUE(got) << got.error().message();
        return got ? *got : payloads::TelemetryListingPayload{};
    }
    // Counts through a separate connection, so the store's range and limit play no part. SQLiteCpp
    // opens read-only by default: the file must already exist, or the constructor throws.
    std::int64_t row_count() {
        SQLite::Database db(db_path().string());
        return db.execAndGet("SELECT count(*) FROM health_samples").getInt64();
    }

    TempDir dir_;
};

// A query alone must create the directory, the file and the table. Counting rows proves the table
// is there, as selecting from a missing one would throw.
TEST_F(StoreTest, QueryOnANewDatabaseLeavesAnEmptyTable) {
    auto listing = query_all(10);
    EXPECT_TRUE(listing.samples.empty());
    EXPECT_FALSE(listing.truncated);
    ASSERT_TRUE(std::filesystem::exists(db_path()));
    EXPECT_EQ(row_count(), 0);
}

// The busy timeout belongs to a connection and is not stored in the file, so it has to be read
// from the very connection that open returns.
TEST_F(StoreTest, OpenSetsTheJournalAndTheBusyTimeout) {
    auto db = open(db_path());
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(db->execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(db->execAndGet("PRAGMA busy_timeout").getInt(), 2000);
}

TEST_F(StoreTest, ASampleReadsBackAsStored) {
    HealthSamplePayload s = sample_at(kBaseMs);
    s.observed_at = at_ms(kBaseMs, 456'789);  // sub-millisecond digits are not kept
    insert(s);
    auto listing = query_all(5);
    ASSERT_EQ(listing.samples.size(), 1u);
    // Built without the extra 456'789 ns, so equality holds only if the store cut the time down to
    // the millisecond and kept all other fields.
    HealthSamplePayload want = sample_at(kBaseMs);
    EXPECT_EQ(listing.samples[0], want);
}

// SQLite integers are signed 64-bit, so larger unsigned values are stored as the signed maximum,
// 2^63 - 1. A 32-bit count always fits and comes back unchanged.
TEST_F(StoreTest, ValuesAtTheEdgesOfTheirColumns) {
    HealthSamplePayload s = sample_at(kBaseMs);
    s.network_received_bytes = UINT64_MAX;
    // This is 2^63, the smallest value that no longer fits; it comes back one lower.
    s.memory_total_bytes = 9223372036854775808ULL;
    s.load_average_1 = std::numeric_limits<double>::infinity();
    s.failed_service_count = UINT32_MAX;
    s.reboot_required = false;
    s.mandatory_access_control.reset();
    insert(s);
    {
        SQLite::Database db(db_path().string());
        // Read straight from the table, to show that the clamping is done on writing and that an
        // absent string becomes NULL.
        SQLite::Statement row(db, "SELECT network_received, memory_total, mac FROM health_samples");
        ASSERT_TRUE(row.executeStep());
        EXPECT_EQ(row.getColumn(0).getInt64(), std::numeric_limits<std::int64_t>::max());
        EXPECT_EQ(row.getColumn(1).getInt64(), std::numeric_limits<std::int64_t>::max());
        EXPECT_TRUE(row.getColumn(2).isNull());
    }
    auto listing = query_all(5);
    ASSERT_EQ(listing.samples.size(), 1u);
    const auto& got = listing.samples[0];
    EXPECT_EQ(got.network_received_bytes, 9223372036854775807ULL);
    EXPECT_EQ(got.memory_total_bytes, 9223372036854775807ULL);
    EXPECT_TRUE(std::isinf(got.load_average_1));
    EXPECT_EQ(got.failed_service_count, UINT32_MAX);
    EXPECT_FALSE(got.reboot_required);
    EXPECT_FALSE(got.mandatory_access_control);
}

TEST_F(StoreTest, ASampleOfTheSameMillisecondReplacesTheStoredOne) {
    insert(sample_at(kBaseMs));
    HealthSamplePayload later = sample_at(kBaseMs);
    // 900'000 ns is still inside the same millisecond, so both samples have the same stored time.
    later.observed_at = at_ms(kBaseMs, 900'000);
    later.uptime_seconds = 77;
    insert(later);
    auto listing = query_all(5);
    ASSERT_EQ(listing.samples.size(), 1u);
    EXPECT_EQ(listing.samples[0].uptime_seconds, 77u);
}

TEST_F(StoreTest, ANanIsRefusedByTheTableAndChangesNothing) {
    insert(sample_at(kBaseMs));
    HealthSamplePayload s = sample_at(kBaseMs + 1000);
    s.load_average_5 = std::numeric_limits<double>::quiet_NaN();  // SQLite stores NaN as NULL
    auto done = insert_sample(db_path(), s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), TelemetryStoreErrorKind::Database);
    // The refused row is absent and the earlier one is still there.
    EXPECT_EQ(row_count(), 1);
}

// The expected lists fit this rule: with k = count / limit rounded up, keep rows 0, k, 2k and so
// on, add the newest, then drop the oldest if that is one too many. For 10 rows and limit 3, k is
// 4: rows 0, 4, 8 and 9 are one over the limit, so 0 goes and 4, 8, 9 remain. For 6 rows and limit
// 5, k is 2, which gives 0, 2, 4, 5: fewer than the limit allows.
TEST_F(StoreTest, ThinningKeepsEveryKthRowAndTheNewest) {
    const struct {
        int count;
        std::uint64_t limit;
        std::vector<int> want;
        // True when rows were left out, not when the limit was merely reached: 5 rows with limit 5
        // are complete.
        bool truncated;
    } cases[] = {
        {0, 1, {}, false},
        {3, 3, {0, 1, 2}, false},
        {3, 4, {0, 1, 2}, false},
        {4, 5, {0, 1, 2, 3}, false},
        {5, 5, {0, 1, 2, 3, 4}, false},
        {6, 5, {0, 2, 4, 5}, true},
        {3, 2, {0, 2}, true},
        {10, 3, {4, 8, 9}, true},
        {7, 2, {4, 6}, true},
        {5, 1, {4}, true},
        {2, 1, {1}, true},
        {1, 1, {0}, false},
        {11, 10, {0, 2, 4, 6, 8, 10}, true},
        {12, 5, {0, 3, 6, 9, 11}, true},
    };
    // One set of rows serves every case, as queries change nothing; only the end of the range
    // moves.
    fill(12);
    // For count 0 both ends fall on kBaseMs - 1000, a single instant before sample 0, so the range
    // is empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", limit " << c.limit);
        // The range ends at the sample numbered count - 1, so it holds `count` samples.
        auto got =
            query(db_path(), at_ms(kBaseMs - 1000), at_ms(kBaseMs + (c.count - 1) * 1000), c.limit);
        ASSERT_TRUE(got);
        EXPECT_EQ(positions(*got), c.want);
        EXPECT_EQ(got->truncated, c.truncated);
        EXPECT_LE(got->samples.size(), c.limit);
    }
}

// Cutting the upper end to the millisecond still keeps sample 3, because samples are stored by the
// millisecond too. Moving each end inward by 1 ms, to 1001 and 2999, loses samples 1 and 3 and
// leaves only 2.
TEST_F(StoreTest, BothEndsOfTheRangeAreInclusiveToTheMillisecond) {
    fill(5);
    const struct {
        const char* name;
        base::DateTime from, to;
        std::vector<int> want;
    } cases[] = {
        {"exact ends", at_ms(kBaseMs + 1000), at_ms(kBaseMs + 3000), {1, 2, 3}},
        {"to with sub-millisecond digits is cut",
         at_ms(kBaseMs + 1000),
         at_ms(kBaseMs + 3000, 999'999),
         {1, 2, 3}},
        {"one millisecond short", at_ms(kBaseMs + 1001), at_ms(kBaseMs + 2999), {2}},
        {"before everything", at_ms(kBaseMs - 5000), at_ms(kBaseMs - 1), {}},
        {"one instant", at_ms(kBaseMs + 4000), at_ms(kBaseMs + 4000), {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = query(db_path(), c.from, c.to, 100);
        ASSERT_TRUE(got);
        EXPECT_EQ(positions(*got), c.want);
        EXPECT_FALSE(got->truncated);
    }
}

// The age limit is counted from the time of the inserted sample, not from the clock, which is why
// fixed times from the past work here. A row exactly 30 days older stays; one more millisecond
// removes it.
TEST_F(StoreTest, InsertPrunesRowsOlderThanThirtyDaysBeforeTheSample) {
    constexpr std::int64_t kDayMs = 86'400'000;
    const struct {
        const char* name;
        // How much later than the first sample the second one is; a negative value makes it older.
        std::int64_t newer_by_ms;
        bool oldest_kept;
    } cases[] = {
        {"29 days", 29 * kDayMs, true},
        {"exactly 30 days", 30 * kDayMs, true},
        {"30 days and 1 ms", 30 * kDayMs + 1, false},
        {"31 days", 31 * kDayMs, false},
        {"an older sample prunes nothing newer", -kDayMs, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case, so that rows left by one case cannot be counted or pruned
        // in the next.
        TempDir dir;
        auto path = dir / "t.sqlite3";
        ASSERT_TRUE(insert_sample(path, sample_at(kBaseMs)));
        ASSERT_TRUE(insert_sample(path, sample_at(kBaseMs + c.newer_by_ms)));
        SQLite::Database db(path.string());
        SQLite::Statement oldest(db, "SELECT count(*) FROM health_samples WHERE observed_ms = ?1");
        oldest.bind(1, kBaseMs);
        ASSERT_TRUE(oldest.executeStep());
        EXPECT_EQ(oldest.getColumn(0).getInt64(), c.oldest_kept ? 1 : 0);
    }
}

// Rows written by another program with values the agent never writes.
TEST_F(StoreTest, StoredValuesOutsideTheFieldRangesAreClamped) {
    insert(sample_at(kBaseMs));
    {
        SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
        db.exec(
            "UPDATE health_samples SET uptime_seconds = -5, swap_free = -1, "
            "failed_services = 4294967296, reboot_required = 7");
    }
    auto listing = query_all(5);
    ASSERT_EQ(listing.samples.size(), 1u);
    // Negative values of these unsigned fields read as 0.
    EXPECT_EQ(listing.samples[0].uptime_seconds, 0u);
    EXPECT_EQ(listing.samples[0].swap_free_bytes, 0u);
    // 4294967296 is 2^32, one above what the field can hold, so it reads as the 32-bit maximum.
    EXPECT_EQ(listing.samples[0].failed_service_count, UINT32_MAX);
    EXPECT_TRUE(listing.samples[0].reboot_required);

    SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE health_samples SET failed_services = -1");
    auto again = query_all(5);
    ASSERT_EQ(again.samples.size(), 1u);
    // Unlike uptime and swap, a negative failed-service count reads as the maximum, not as 0.
    EXPECT_EQ(again.samples[0].failed_service_count, UINT32_MAX);
}

// Every row in the range is checked, even one that thinning would leave out. With 10 rows and
// limit 3 the listing would be 4, 8 and 9, yet a bad row 1 still fails the query.
TEST_F(StoreTest, OneUnreadableRowFailsTheWholeQuery) {
    const struct {
        const char* name;
        const char* update;
    } cases[] = {
        {"device id not a UUID",
         "UPDATE health_samples SET device_id = 'nope' WHERE observed_ms = ?1"},
        {"device id as a blob",
         "UPDATE health_samples SET device_id = x'00' WHERE observed_ms = ?1"},
        {"count as text", "UPDATE health_samples SET memory_total = 'many' WHERE observed_ms = ?1"},
        {"float as text", "UPDATE health_samples SET cpu = 'high' WHERE observed_ms = ?1"},
        {"mac as a blob", "UPDATE health_samples SET mac = x'41' WHERE observed_ms = ?1"},
        {"mac not UTF-8",
         "UPDATE health_samples SET mac = CAST(x'ff' AS TEXT) WHERE observed_ms = ?1"},
        {"time beyond year 9999",
         "UPDATE health_samples SET observed_ms = 253402300800000 WHERE observed_ms = ?1"},
    };
    fill(10);  // the connections are closed, so the file holds everything
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto path = dir / "t.sqlite3";
        std::filesystem::copy_file(db_path(), path);
        {
            SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
            SQLite::Statement update(db, c.update);
            update.bind(1, kBaseMs + 1000);  // row 1: not retained with limit 3
            // Makes sure the spoiling update hit its row; otherwise the query would be reading an
            // intact table.
            ASSERT_EQ(update.exec(), 1);
        }
        // The upper end lies far beyond year 9999, so the row moved to that time is still inside
        // the range.
        auto got =
            query(path, at_ms(kBaseMs), at_ms(std::numeric_limits<std::int64_t>::max() / 2), 3);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), TelemetryStoreErrorKind::Database);
        EXPECT_TRUE(got.error().message().starts_with("telemetry database failed: "))
            << got.error().message();
    }
}

TEST_F(StoreTest, AnEmptyDeviceIdInTheFirstRowFailsTheQuery) {
    insert(sample_at(kBaseMs));
    {
        SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE health_samples SET device_id = ''");
    }
    auto got = query(db_path(), at_ms(kBaseMs), at_ms(kBaseMs), 5);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), TelemetryStoreErrorKind::Database);
}

TEST_F(StoreTest, ADirectoryThatCannotBeCreatedIsADirectoryError) {
    test_support::write_file(dir_ / "file", "x");
    // The parent would have to lie beneath a regular file, so creating it fails before SQLite is
    // involved.
    auto got = insert_sample(dir_ / "file" / "sub" / "t.sqlite3", sample_at(kBaseMs));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), TelemetryStoreErrorKind::Directory);
    EXPECT_TRUE(got.error().message().starts_with("telemetry directory failed: "))
        << got.error().message();
}

TEST_F(StoreTest, ADatabaseThatCannotBeOpenedIsADatabaseError) {
    // This also creates the parent, so the directory step succeeds and the failure comes from
    // opening the database.
    std::filesystem::create_directories(db_path());  // a directory where the file should be
    auto got = query(db_path(), at_ms(kBaseMs), at_ms(kBaseMs + 1), 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), TelemetryStoreErrorKind::Database);
}

TEST_F(StoreTest, AWriterWaitsForTheBusyTimeoutThenFails) {
    insert(sample_at(kBaseMs));
    SQLite::Database holder(db_path().string(), SQLite::OPEN_READWRITE);
    holder.exec("BEGIN IMMEDIATE");  // takes the write lock and keeps it

    auto started = std::chrono::steady_clock::now();
    auto blocked = insert_sample(db_path(), sample_at(kBaseMs + 1000));
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "telemetry database failed: database is locked");
    // The store waits 2000 ms for a lock; the bound is a little lower to leave room for timer
    // differences.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));

    // Readers are not held up by the writer.
    EXPECT_EQ(query_all(5).samples.size(), 1u);

    // A lock released within the time-out lets the waiting insert through.
    auto waiting = std::async(std::launch::async,
                              [&] { return insert_sample(db_path(), sample_at(kBaseMs + 2000)); });
    // The holder keeps its lock a while longer, as a slower writer would (a pacing sleep).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Must come before get: the insert is waiting for this lock, and would fail once its 2000 ms
    // ran out.
    holder.exec("COMMIT");
    auto done = waiting.get();
    EXPECT_TRUE(done) << done.error().message();
    // The first and the third sample; the one that was blocked left nothing behind.
    EXPECT_EQ(row_count(), 2);
}

// With the file system full to the last byte a query reads what is stored (the journal's
// shared index, which the first connection grows anew, cannot grow), and an insert fails.
TEST_F(StoreTest, OnAFullFileSystemQueriesReadWhatIsStoredAndInsertsFail) {
    std::filesystem::create_directories(db_path().parent_path());
    // An empty string means the mount worked; otherwise it says why, and the test is skipped. The
    // mount is 1 MiB, small enough to fill quickly, and needs the directory made above.
    if (auto why = test_support::mount_private_tmpfs(db_path().parent_path(), 1 << 20);
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    // Declared only once the mount exists, and destroyed before the fixture's dir_.
    const test_support::UnmountAtEnd unmount{db_path().parent_path()};
    fill(3);
    ASSERT_TRUE(test_support::fill_to_the_last_byte(db_path().parent_path() / "filler"));

    EXPECT_EQ(positions(query_all(10)), (std::vector<int>{0, 1, 2}));
    auto refused = insert_sample(db_path(), sample_at(kBaseMs + 3000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), TelemetryStoreErrorKind::Database);
    // Asked again, to show that the failed insert neither added a row nor damaged or pruned the
    // stored ones.
    EXPECT_EQ(positions(query_all(10)), (std::vector<int>{0, 1, 2}));

    // Space back, the next insert is stored.
    std::filesystem::remove(db_path().parent_path() / "filler");
    insert(sample_at(kBaseMs + 3000));
    EXPECT_EQ(positions(query_all(10)), (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace quorvane::telemetry_store
