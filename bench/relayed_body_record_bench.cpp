// The record of relayed POST bodies: the heap it holds at its bound of 65,536 ids, and what one
// served body costs there (an eviction, and the floor file written and synced).
//
// The state directory is a new one under QUORVANE_BENCH_DIR (default /var/tmp): on tmpfs a sync
// costs nothing, so point it at the disk the state directory lives on.
#include "core/api/relayed_body_record.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using quorvane::api::kRelayedBodyBound;
using quorvane::api::RelayedBodyRecord;
using quorvane::base::DateTime;
using quorvane::base::Uuid;

std::filesystem::path new_state_directory() {
    const char* base = std::getenv("QUORVANE_BENCH_DIR");
    std::string name =
        (std::filesystem::path(base != nullptr ? base : "/var/tmp") / "quorvane-bench-XXXXXX");
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return name;
}

std::size_t heap_in_use() {
    return mallinfo2().uordblks;
}

// Eight credentials in turn. The filling bodies share one sent_at, so that the floor file is
// written once per credential; each body after them is a millisecond later than the one before.
struct Bodies {
    std::vector<Uuid> credentials = [] {
        std::vector<Uuid> ids;
        for (int i = 0; i < 8; ++i) ids.push_back(Uuid::new_v4());
        return ids;
    }();
    std::size_t count = 0;
    std::int64_t sent_ms = 1'780'000'000'000;

    RelayedBodyRecord::Body next(bool later) {
        if (later) ++sent_ms;
        const auto& credential = credentials[count++ % credentials.size()];
        return {credential, Uuid::new_v4(),
                DateTime::from_unix(sent_ms / 1000,
                                    static_cast<std::uint32_t>(sent_ms % 1000) * 1'000'000)};
    }
    DateTime now() const { return DateTime::from_unix(sent_ms / 1000 + 1, 0); }
};

void fill(RelayedBodyRecord& record, Bodies& bodies, std::chrono::steady_clock::time_point at) {
    for (std::size_t i = 0; i < record.bound(); ++i) {
        if (!record.record(bodies.next(false), bodies.now(), at)) std::abort();
    }
}

// The heap the record holds once full, beyond the empty record's.
void BM_HeapAtTheBound(benchmark::State& state) {
    const auto directory = new_state_directory();
    std::size_t held = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        {
            RelayedBodyRecord record(directory);
            Bodies bodies;
            fill(record, bodies, std::chrono::steady_clock::now());
            held = heap_in_use() - before;
            benchmark::DoNotOptimize(record.size());
        }
        std::filesystem::remove(directory / quorvane::api::kRelayFloorsFileName);
    }
    state.counters["ids"] = static_cast<double>(kRelayedBodyBound);
    state.counters["heap_bytes"] = static_cast<double>(held);
    state.counters["bytes_per_id"] = static_cast<double>(held) / kRelayedBodyBound;
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_HeapAtTheBound)->Iterations(3)->Unit(benchmark::kMillisecond);

// One new body in a full record: the oldest id leaves, and the floor file is written and synced.
void BM_RecordAtTheBound(benchmark::State& state) {
    const auto directory = new_state_directory();
    RelayedBodyRecord record(directory);
    Bodies bodies;
    const auto at = std::chrono::steady_clock::now();
    fill(record, bodies, at);
    for (auto _ : state) {
        auto outcome = record.record(bodies.next(true), bodies.now(), at);
        if (!outcome || *outcome != RelayedBodyRecord::Outcome::Recorded) std::abort();
    }
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_RecordAtTheBound)->Unit(benchmark::kMicrosecond);

}  // namespace
