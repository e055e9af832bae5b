// What the plan of the state directory's ways costs: per file request of the daemon's own form
// (the plan as of the request, then the check of a file's directory and of the file), against
// the check of the directory's identity alone as it was; per rebuild after a change of the mount
// table; and per start of a daemon shell (its covers). On this process's own mount table, with a
// state directory and a file four directories deep in a temporary directory (see README.md).

#include "core/files/operations.hpp"
#include "core/files/protection.hpp"
#include "core/mount_plan/guard.hpp"
#include "core/terminal/state_cover.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace files = quorvane::files;
namespace fs = std::filesystem;

struct Scratch {
    Scratch()
        : path(fs::temp_directory_path() / fmt::format("quorvane-plan-bench-{}", ::getpid())) {
        fs::create_directories(path / "state");
        fs::create_directories(path / "a" / "b" / "c");
        std::ofstream(path / "a" / "b" / "c" / "file") << "data";
    }
    ~Scratch() { fs::remove_all(path); }
    fs::path state() const { return path / "state"; }
    std::string file() const { return (path / "a" / "b" / "c" / "file").string(); }
    fs::path path;
};

// One read of a small file as the daemon's routes run it, with the protection given.
void read_once(benchmark::State& state, const std::string& file,
               const files::Protection& protection) {
    auto chunk = files::read_chunk(file, 0, protection);
    if (!chunk) state.SkipWithError("the read failed");
    benchmark::DoNotOptimize(chunk);
}

void BM_ReadWithIdentityAlone(benchmark::State& state) {
    Scratch scratch;
    const auto protection = files::Protection::of(scratch.state()).value();
    for (auto _ : state) read_once(state, scratch.file(), protection);
}
BENCHMARK(BM_ReadWithIdentityAlone)->Unit(benchmark::kMicrosecond);

void BM_ReadWithThePlan(benchmark::State& state) {
    Scratch scratch;
    quorvane::mount_plan::PlanKeeper keeper(scratch.state());
    for (auto _ : state) {
        auto protection = files::Protection::current(keeper);
        if (!protection) {
            state.SkipWithError("no plan");
            break;
        }
        read_once(state, scratch.file(), *protection);
    }
}
BENCHMARK(BM_ReadWithThePlan)->Unit(benchmark::kMicrosecond);

// The plan as of a request, the mount table unchanged.
void BM_PlanOfARequest(benchmark::State& state) {
    Scratch scratch;
    quorvane::mount_plan::PlanKeeper keeper(scratch.state());
    for (auto _ : state) {
        auto guard = keeper.current();
        if (!guard) state.SkipWithError("no plan");
        benchmark::DoNotOptimize(guard);
    }
}
BENCHMARK(BM_PlanOfARequest)->Unit(benchmark::kMicrosecond);

// The plan drawn anew, as after a change of the mount table.
void BM_PlanRebuilt(benchmark::State& state) {
    Scratch scratch;
    for (auto _ : state) {
        quorvane::mount_plan::PlanKeeper keeper(scratch.state());
        auto guard = keeper.current();
        if (!guard) state.SkipWithError("no plan");
        benchmark::DoNotOptimize(guard);
    }
}
BENCHMARK(BM_PlanRebuilt)->Unit(benchmark::kMicrosecond);

// A daemon shell's covers, as each start works them out.
void BM_ShellCovers(benchmark::State& state) {
    Scratch scratch;
    for (auto _ : state) {
        auto covers =
            quorvane::terminal::state_directory_covers(scratch.state(), "/proc/self/mountinfo");
        if (!covers) state.SkipWithError("no covers");
        benchmark::DoNotOptimize(covers);
    }
}
BENCHMARK(BM_ShellCovers)->Unit(benchmark::kMicrosecond);

}  // namespace
