// The storage listing as the helper makes it (findmnt and lsblk through the command runner,
// both JSON documents parsed, mapped, sorted, de-duplicated and checked) against the two same
// command lines run directly, on this machine's own mounts and block devices.

#include "core/command/process_runner.hpp"
#include "core/storage/storage.hpp"

#include <benchmark/benchmark.h>

#include "tool_alone.hpp"

namespace {

namespace storage = quorvane::storage;
namespace cmd = quorvane::command;

void BM_StorageList(benchmark::State& state) {
    cmd::ProcessRunner runner;
    std::size_t mounts = 0;
    std::size_t devices = 0;
    for (auto _ : state) {
        auto listing = storage::storage_list(runner);
        if (!listing) {
            state.SkipWithError(listing.error().message().c_str());
            break;
        }
        mounts = listing->mounts.size();
        devices = listing->devices.size();
        benchmark::DoNotOptimize(listing);
    }
    state.counters["mounts"] = static_cast<double>(mounts);
    state.counters["devices"] = static_cast<double>(devices);
}
BENCHMARK(BM_StorageList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindmntPlusLsblkAlone(benchmark::State& state) {
    const auto findmnt = quorvane::bench::tool_path(cmd::Tool::Findmnt);
    const auto lsblk = quorvane::bench::tool_path(cmd::Tool::Lsblk);
    const std::vector<std::string> mount_args{
        "--json", "--list",   "--bytes",
        "--real", "--output", "SOURCE,TARGET,FSTYPE,UUID,SIZE,USED,AVAIL,OPTIONS"};
    const std::vector<std::string> device_args{
        "--json", "--list", "--bytes", "--output",
        "PATH,PKNAME,TYPE,FSTYPE,UUID,SIZE,MOUNTPOINTS,RO,RM,MODEL,TRAN"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = quorvane::bench::run_alone(findmnt, mount_args) +
                quorvane::bench::run_alone(lsblk, device_args);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FindmntPlusLsblkAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
