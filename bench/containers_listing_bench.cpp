// Root's container listing through the inventory against podman's own four commands, on podman
// storage of the benchmark's own with 100 images and 100 containers. Needs root and podman; the
// state is made once, in a mount namespace of the process's own (tmpfs over /run, and over
// /var/lib while images are imported), and removed at exit.

#include "core/command/process_runner.hpp"
#include "core/containers/inventory.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

constexpr int kImages = 100;
constexpr int kContainers = 100;

bool shell(const std::string& line) {
    return std::system(("(" + line + ") >/dev/null 2>&1").c_str()) == 0;  // NOLINT
}

fs::path storage_dir;

void remove_storage() {
    std::error_code ignored;
    if (!storage_dir.empty()) fs::remove_all(storage_dir, ignored);
}

// The state, made on first use; false when it cannot be made here.
bool podman_state() {
    static const bool made = [] {
        if (::geteuid() != 0 || !fs::exists("/usr/bin/podman")) return false;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
            return false;
        }
        std::string pattern = (fs::temp_directory_path() / "containers-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        storage_dir = pattern;
        std::atexit(remove_storage);
        const auto conf = storage_dir / "storage.conf";
        std::ofstream(conf) << "[storage]\ndriver = \"vfs\"\ngraphroot = \""
                            << (storage_dir / "graph").string() << "\"\nrunroot = \""
                            << (storage_dir / "run").string() << "\"\n";
        ::setenv("CONTAINERS_STORAGE_CONF", conf.c_str(), 1);
        // A docker client elsewhere in root's directories would be chosen over podman.
        for (const char* docker : {"/usr/bin/docker", "/usr/local/bin/docker", "/bin/docker"}) {
            if (fs::exists(docker)) ::mount("/dev/null", docker, nullptr, MS_BIND, nullptr);
        }
        // podman keeps a blob cache in /var/lib/containers while it imports.
        if (::mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") != 0) return false;
        bool ok = true;
        for (int i = 0; ok && i < kImages; ++i) {
            ok = shell("tar cf - -T /dev/null | /usr/bin/podman import --message qla-" +
                       std::to_string(i) + " - localhost/qla-empty-" + std::to_string(i));
        }
        ::umount2("/var/lib", MNT_DETACH);
        for (int i = 0; ok && i < kContainers; ++i) {
            ok = shell("/usr/bin/podman create --name qla-box-" + std::to_string(i) +
                       " localhost/qla-empty-0 /none");
        }
        return ok && shell("/usr/bin/podman volume create qla-vol");
    }();
    return made;
}

void BM_RootListing(benchmark::State& state) {
    if (!podman_state()) {
        state.SkipWithError("needs root and podman");
        return;
    }
    command::ProcessRunner runner;
    const auto options = containers::InventoryOptions::for_root();
    for (auto _ : state) {
        auto listing = containers::list_containers_via_cli(runner, options);
        if (!listing || listing->containers.size() != kContainers ||
            listing->images.size() != kImages) {
            state.SkipWithError("the listing failed");
            return;
        }
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(BM_RootListing)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same four command lines, podman alone: no time-limit program, no records, no check.
void BM_PodmanAlone(benchmark::State& state) {
    if (!podman_state()) {
        state.SkipWithError("needs root and podman");
        return;
    }
    command::ProcessRunner runner;
    const auto listings = {containers::containers_arguments(), containers::images_arguments(),
                           containers::networks_arguments(), containers::volumes_arguments()};
    for (auto _ : state) {
        for (const auto& args : listings) {
            command::Invocation run{.tool = command::Tool::Podman,
                                    .args = args,
                                    .environment = command::Environment::Inherit};
            run.program = "/usr/bin/podman";
            auto out = runner.run(run);
            if (!out) {
                state.SkipWithError("podman failed");
                return;
            }
            benchmark::DoNotOptimize(out);
        }
    }
}
BENCHMARK(BM_PodmanAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
