// The file services without the network: a 512-entry listing, and 64 MiB written through an
// upload and read back in 32 KiB chunks, on a temporary directory (see README.md).

#include "core/base/uuid.hpp"
#include "core/files/operations.hpp"
#include "core/files/uploads.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace files = quorvane::files;
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 32768;
// 64 MiB is 67,108,864 bytes, exactly 2,048 chunks of 32,768, so loops that step by kChunk end on
// kTransfer with no shorter chunk at the end.
constexpr std::size_t kTransfer = std::size_t{64} << 20;

// The process id keeps two runs apart. Within one process every Scratch has the same path, so one
// must be gone before the next is made; the destructor sees to that on early exits too.
struct Scratch {
    Scratch()
        : path(fs::temp_directory_path() / fmt::format("quorvane-files-bench-{}", ::getpid())) {
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
    fs::path path;
};

void BM_List512(benchmark::State& state) {
    Scratch scratch;
    for (int i = 0; i < 512; ++i) {
        // 37 shares no factor with 512, so the 512 names are all different but are created out of
        // order: i = 1 makes Entry-037 and i = 14 makes Entry-006 (518 mod 512).
        std::ofstream(scratch.path / fmt::format("Entry-{:03}.txt", (i * 37) % 512)) << i;
    }
    for (auto _ : state) {
        auto listing = files::list_directory(scratch.path.string(), files::Protection::none());
        if (!listing || listing->entries.size() != 512) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(BM_List512)->Unit(benchmark::kMicrosecond);

void BM_Upload64MiB(benchmark::State& state) {
    Scratch scratch;
    const std::vector<std::uint8_t> chunk(kChunk, 0x5a);
    const auto owner = quorvane::base::Uuid::new_v4();
    const std::string target = (scratch.path / "target").string();
    for (auto _ : state) {
        // A new table for each iteration, so no upload state is carried over. The same owner and
        // id must go to start, chunk and finish.
        files::UploadTable table;
        auto id =
            files::start_upload(table, owner, target, kTransfer, true, files::Protection::none());
        if (!id) {
            state.SkipWithError("start failed");
            break;
        }
        for (std::uint64_t offset = 0; offset < kTransfer; offset += kChunk) {
            if (!files::write_upload_chunk(table, owner, *id, offset, chunk)) {
                state.SkipWithError("chunk failed");
                break;
            }
        }
        if (!files::finish_upload(table, owner, *id)) state.SkipWithError("finish failed");
    }
    // Iterations times 67,108,864 bytes, from which the library derives bytes per second.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTransfer));
}
BENCHMARK(BM_Upload64MiB)->Unit(benchmark::kMillisecond);

void BM_Read64MiB(benchmark::State& state) {
    Scratch scratch;
    const std::string target = (scratch.path / "source").string();
    {
        // The inner scope closes the stream, and so flushes the file, before the first timed read.
        std::ofstream out(target, std::ios::binary);
        const std::string block(kChunk, 'r');
        for (std::size_t done = 0; done < kTransfer; done += kChunk) out << block;
    }
    for (auto _ : state) {
        for (std::uint64_t offset = 0; offset < kTransfer; offset += kChunk) {
            auto chunk = files::read_chunk(target, offset, files::Protection::none());
            if (!chunk) {
                state.SkipWithError("read failed");
                break;
            }
            benchmark::DoNotOptimize(chunk);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTransfer));
}
BENCHMARK(BM_Read64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
