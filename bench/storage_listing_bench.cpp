// The storage listing as the helper makes it (findmnt and lsblk through the command runner,
// both JSON documents parsed, mapped, sorted, de-duplicated and checked) against the two same
// command lines run directly, on this machine's own mounts and block devices. With
// QUORVANE_BENCH_BIND_MOUNTS=N (as root) the program first moves into a private mount namespace
// and binds a directory of /tmp onto N targets, so that findmnt lists N more real mounts; nothing
// of it is seen outside the program.

#include "core/command/process_runner.hpp"
#include "core/storage/storage.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_alone.hpp"

namespace {

namespace storage = quorvane::storage;
namespace cmd = quorvane::command;

// The bind mounts, made before main while the program has one thread (unshare needs that),
// and removed with their directories when it exits.
class BindMounts {
public:
    BindMounts() {
        const char* wanted = std::getenv("QUORVANE_BENCH_BIND_MOUNTS");
        if (wanted == nullptr) return;
        const int count = std::atoi(wanted);
        if (count <= 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return;
        }
        base_ = fmt::format("/tmp/storage-bench-{}", ::getpid());
        std::filesystem::create_directories(base_ / "source");
        const auto source = (base_ / "source").string();
        for (int i = 0; i < count; ++i) {
            const auto target = base_ / fmt::format("target-{:03}", i);
            std::filesystem::create_directory(target);
            if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0) {
                targets_.push_back(target);
            }
        }
    }
    ~BindMounts() {
        for (const auto& target : targets_) ::umount2(target.c_str(), MNT_DETACH);
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }
    BindMounts(const BindMounts&) = delete;
    BindMounts& operator=(const BindMounts&) = delete;
    std::size_t count() const { return targets_.size(); }

private:
    std::filesystem::path base_;
    std::vector<std::filesystem::path> targets_;
};

const BindMounts kBindMounts;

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
    state.counters["bind_mounts"] = static_cast<double>(kBindMounts.count());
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
