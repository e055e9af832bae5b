// The telemetry store at its largest: 30 days of samples every 10 s (259,200 rows). Measures the
// insert-plus-prune of one sample, full-range queries thinned to 5,000 and to 100 samples (and,
// for comparison, SQLite stepping the select statement alone, the count and select statements
// together (the query's floor), and that floor with every column's type asked for), and one
// health sample of this machine without its
// fixed CPU window.
#include "core/command/process_runner.hpp"
#include "core/health/collect_sample.hpp"
#include "core/telemetry_store/statements.hpp"
#include "core/telemetry_store/store.hpp"
#include "core/telemetry_store/store_detail.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace store = quorvane::telemetry_store;
using quorvane::base::DateTime;
using quorvane::base::Uuid;
using quorvane::payloads::HealthSamplePayload;

namespace {

constexpr std::int64_t kStepMs = 10'000;
constexpr std::int64_t kRows = store::kRetentionMs / kStepMs;  // 259,200
constexpr std::int64_t kFirstMs = 1'700'000'000'000;
const Uuid kDevice = Uuid::parse("6f1c2a4e-9b3d-4c8e-a1f2-0d9e8c7b6a50").value();

DateTime at_ms(std::int64_t ms) {
    return DateTime::from_unix(ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000U);
}

HealthSamplePayload sample_at(std::int64_t ms) {
    HealthSamplePayload s;
    s.device_id = kDevice;
    s.observed_at = at_ms(ms);
    s.uptime_seconds = static_cast<std::uint64_t>((ms - kFirstMs) / 1000 + 1);
    s.cpu_usage_percent = static_cast<double>(ms % 997) / 10.0;
    s.load_average_1 = 0.42;
    s.load_average_5 = 0.37;
    s.load_average_15 = 0.31;
    s.memory_total_bytes = 25274454016;
    s.memory_available_bytes = 24664940544 - static_cast<std::uint64_t>(ms % 4096) * 4096;
    s.swap_total_bytes = 8589934592;
    s.swap_free_bytes = 8589934592;
    s.network_received_bytes = static_cast<std::uint64_t>(ms - kFirstMs) * 13;
    s.network_transmitted_bytes = static_cast<std::uint64_t>(ms - kFirstMs) * 3;
    s.failed_service_count = 0;
    s.reboot_required = false;
    s.mandatory_access_control = "SELinux enforcing";
    return s;
}

// A directory with one full store, built once per run: the rows go in through the store's own
// insert statement and binds, in a single transaction, so building takes seconds and not hours.
class FullStore {
public:
    FullStore() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        auto db = store::open(template_path());
        if (!db) std::abort();
        SQLite::Transaction transaction(*db);
        SQLite::Statement insert(*db, store::sql::kInsert);
        for (std::int64_t i = 0; i < kRows; ++i) {
            store::detail::bind_sample(insert, sample_at(kFirstMs + i * kStepMs));
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }
    ~FullStore() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path template_path() const { return dir_ / "template.sqlite3"; }
    // A fresh copy of the full store for a benchmark that changes it.
    fs::path copy(const std::string& name) const {
        fs::path to = dir_ / name;
        fs::copy_file(template_path(), to, fs::copy_options::overwrite_existing);
        return to;
    }

private:
    fs::path dir_;
};

const FullStore& full_store() {
    static const FullStore instance;
    return instance;
}

void BM_InsertAndPrune(benchmark::State& state) {
    const fs::path path = full_store().copy("insert.sqlite3");
    // Each new sample is 10 s after the last, so each prune removes the oldest row: the store
    // stays at 259,200 rows, as in a daemon that has run for more than 30 days.
    std::int64_t next = kFirstMs + kRows * kStepMs;
    for (auto _ : state) {
        auto done = store::insert_sample(path, sample_at(next));
        if (!done) state.SkipWithError(done.error().message().c_str());
        next += kStepMs;
    }
}
BENCHMARK(BM_InsertAndPrune)->Unit(benchmark::kMillisecond);

void BM_QueryFullRange(benchmark::State& state) {
    const fs::path path = full_store().template_path();
    const auto limit = static_cast<std::uint64_t>(state.range(0));
    std::size_t returned = 0;
    for (auto _ : state) {
        auto listing =
            store::query(path, at_ms(kFirstMs), at_ms(kFirstMs + kRows * kStepMs), limit);
        if (!listing) state.SkipWithError(listing.error().message().c_str());
        returned = listing ? listing->samples.size() : 0;
        benchmark::DoNotOptimize(listing);
    }
    state.counters["rows_in_range"] = static_cast<double>(kRows);
    state.counters["returned"] = static_cast<double>(returned);
}
BENCHMARK(BM_QueryFullRange)->Arg(5000)->Arg(100)->Unit(benchmark::kMillisecond);

// The floor under a full-range query: SQLite stepping the store's select statement over the
// whole range on a fresh connection, without reading a single column.
void BM_SelectStatementAlone(benchmark::State& state) {
    const fs::path path = full_store().template_path();
    for (auto _ : state) {
        SQLite::Database db(path.string(), SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
        SQLite::Statement select(db, store::sql::kSelect);
        select.bind(1, kFirstMs);
        select.bind(2, kFirstMs + kRows * kStepMs);
        std::int64_t rows = 0;
        while (select.executeStep()) ++rows;
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_SelectStatementAlone)->Unit(benchmark::kMillisecond);

// Opens the full store as the store opens it, runs its count statement, then steps its select
// statement over the whole range on the same connection, handing every row to `on_row`.
template <class OnRow>
void count_then_select(benchmark::State& state, OnRow on_row) {
    const fs::path path = full_store().template_path();
    for (auto _ : state) {
        auto db = store::open(path);
        if (!db) {
            state.SkipWithError(db.error().message().c_str());
            break;
        }
        SQLite::Statement count(*db, store::sql::kCount);
        count.bind(1, kFirstMs);
        count.bind(2, kFirstMs + kRows * kStepMs);
        count.executeStep();
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db->getHandle(), store::sql::kSelect, -1, &select, nullptr) !=
            SQLITE_OK) {
            state.SkipWithError("the select statement does not prepare");
            break;
        }
        sqlite3_bind_int64(select, 1, kFirstMs);
        sqlite3_bind_int64(select, 2, kFirstMs + kRows * kStepMs);
        std::int64_t seen = 0;
        while (sqlite3_step(select) == SQLITE_ROW) seen += on_row(select);
        sqlite3_finalize(select);
        benchmark::DoNotOptimize(seen);
    }
}

// SQLite's own floor under a full-range query: the count statement and the select statement
// stepped over the whole range, without reading a single column. The query is measured
// against this.
void BM_CountAndSelectAlone(benchmark::State& state) {
    count_then_select(state, [](sqlite3_stmt*) { return 1; });
}
BENCHMARK(BM_CountAndSelectAlone)->Unit(benchmark::kMillisecond);

// The floor above plus asking SQLite for the type of each of a row's 16 columns through its C
// interface, for every row: the least a query that checks every row's types can pay. The gap
// between the query and this is the agent's own reading of the rows.
void BM_CountSelectAndColumnTypes(benchmark::State& state) {
    count_then_select(state, [](sqlite3_stmt* row) {
        int types = 0;
        for (int column = 0; column < 16; ++column) types += sqlite3_column_type(row, column);
        return types;
    });
}
BENCHMARK(BM_CountSelectAndColumnTypes)->Unit(benchmark::kMillisecond);

// One sample of this machine with the real systemctl; the 120 ms CPU window is left out.
void BM_CollectSample(benchmark::State& state) {
    quorvane::command::ProcessRunner runner;
    const quorvane::health::SampleSources sources{.runner = runner, .cpu_interval = {}};
    for (auto _ : state) {
        auto sample = quorvane::health::collect_sample(sources, kDevice);
        if (!sample) state.SkipWithError(sample.error().message().c_str());
        benchmark::DoNotOptimize(sample);
    }
}
BENCHMARK(BM_CollectSample)->Unit(benchmark::kMillisecond);

}  // namespace
