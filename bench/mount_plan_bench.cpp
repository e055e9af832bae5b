// What the plan of the state directory's ways costs: per file request of the daemon's own form
// (the plan as of the request, then the check of a file's directory and of the file), against
// the check of the directory's identity alone as it was; per rebuild after a change of the mount
// table; and per start of a daemon shell (its covers). On this process's own mount table, with a
// state directory and a file four directories deep in a temporary directory; then the same with
// a container host's table, 100 overlays more, made in a mount namespace of this process's own
// where it runs as root (see README.md).

#include "core/files/operations.hpp"
#include "core/files/protection.hpp"
#include "core/mount_plan/guard.hpp"
#include "core/terminal/state_cover.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

// A container host's table: 100 overlays, each of three lower layers and an upper one below a
// storage directory of mode 0700, as podman's and docker's are, on a tmpfs, in a mount namespace
// of this process's own. Made once, before the first benchmark that needs it (those come last,
// so the ones above see the table as it was); false where it cannot be made (not root).
bool with_hundred_overlays() {
    static const bool made = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return false;
        }
        const auto base =
            fs::temp_directory_path() / fmt::format("quorvane-plan-overlays-{}", ::getpid());
        fs::create_directories(base);
        if (::mount("tmpfs", base.c_str(), "tmpfs", 0, nullptr) != 0) return false;
        const auto storage = base / "storage";
        fs::create_directory(storage);
        ::chmod(storage.c_str(), 0700);
        for (int i = 0; i < 100; ++i) {
            const auto container = storage / std::to_string(i);
            for (const char* name : {"l1", "l2", "l3", "diff", "work", "merged"}) {
                fs::create_directories(container / name);
            }
            const auto options =
                fmt::format("lowerdir={0}/l1:{0}/l2:{0}/l3,upperdir={0}/diff,workdir={0}/work",
                            container.string());
            if (::mount("overlay", (container / "merged").c_str(), "overlay", 0, options.c_str()) !=
                0) {
                return false;
            }
        }
        return true;
    }();
    return made;
}

template <void (*Run)(benchmark::State&)>
void with_overlays(benchmark::State& state) {
    if (!with_hundred_overlays()) {
        state.SkipWithError("100 overlays need root");
        return;
    }
    Run(state);
}
BENCHMARK(with_overlays<BM_ReadWithThePlan>)
    ->Name("BM_ReadWithThePlan/100_overlays")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(with_overlays<BM_PlanOfARequest>)
    ->Name("BM_PlanOfARequest/100_overlays")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(with_overlays<BM_PlanRebuilt>)
    ->Name("BM_PlanRebuilt/100_overlays")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(with_overlays<BM_ShellCovers>)
    ->Name("BM_ShellCovers/100_overlays")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
