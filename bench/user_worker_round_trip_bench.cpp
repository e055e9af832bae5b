// One round trip through a per-user worker, as the root helper makes it for every file request
// that names an execution user: runuser, a fresh start of the agent's executable as
// `user-worker`, one request on its input, one answer read back. A listing of a small directory
// and a 32 KiB upload chunk. Needs root and a login-capable account to run the worker as
// (QUORVANE_BENCH_USER, default "nobody"; only its uid and home matter here). BM_RunuserTrue is
// the same runuser with /bin/true, the floor the round trips are compared with.

#include "core/command/process_runner.hpp"
#include "core/user_worker/launcher.hpp"

#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace uw = quorvane::user_worker;

struct Setup {
    quorvane::payloads::UserResolvedPayload user;
    fs::path dir;
    bool usable = false;

    Setup() {
        const char* name = std::getenv("QUORVANE_BENCH_USER");
        const passwd* entry = ::getpwnam(name != nullptr ? name : "nobody");
        if (::geteuid() != 0 || entry == nullptr) return;
        user = {entry->pw_name, entry->pw_uid, entry->pw_gid, entry->pw_dir, entry->pw_shell};
        dir = fs::temp_directory_path() / ("quorvane-worker-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        for (int i = 0; i < 32; ++i) std::ofstream(dir / ("entry-" + std::to_string(i))) << i;
        ::chown(dir.c_str(), entry->pw_uid, entry->pw_gid);
        usable = true;
    }
    ~Setup() {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

const uw::LaunchSetup kClient{.executable = QUORVANE_AGENT_BINARY};

// The floor of every round trip: runuser starting /bin/true as the user, through the same
// runner with the same environment, with nothing to read or write.
void BM_RunuserTrue(benchmark::State& state) {
    auto& s = setup();
    if (!s.usable) {
        state.SkipWithError("needs root and the account QUORVANE_BENCH_USER");
        return;
    }
    quorvane::command::ProcessRunner runner;
    const quorvane::command::Invocation invocation{
        .tool = quorvane::command::Tool::Runuser,
        .args = {"-u", s.user.username, "--", "/bin/true"},
        .environment = quorvane::command::Environment::Inherit,
        .set_environment = {"HOME=" + s.user.home_directory, "USER=" + s.user.username,
                            "LOGNAME=" + s.user.username},
        .discard_stderr = true,
    };
    for (auto _ : state) {
        auto ran = runner.run(invocation);
        if (!ran) {
            state.SkipWithError("runuser did not run /bin/true");
            return;
        }
    }
}
BENCHMARK(BM_RunuserTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorkerListing(benchmark::State& state) {
    auto& s = setup();
    if (!s.usable) {
        state.SkipWithError("needs root and the account QUORVANE_BENCH_USER");
        return;
    }
    quorvane::command::ProcessRunner runner;
    const uw::request::List list{s.dir.string()};
    for (auto _ : state) {
        auto answer = uw::call_worker(runner, s.user, list, kClient);
        if (!answer) {
            state.SkipWithError("the worker did not list");
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_WorkerListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Worker32KiBChunk(benchmark::State& state) {
    auto& s = setup();
    if (!s.usable) {
        state.SkipWithError("needs root and the account QUORVANE_BENCH_USER");
        return;
    }
    quorvane::command::ProcessRunner runner;
    const std::string target = (s.dir / "upload").string();
    const std::string temporary = (s.dir / ".quorvane-upload-bench").string();
    fs::remove(temporary);
    auto started =
        uw::call_worker(runner, s.user, uw::request::WriteStart{target, temporary, true}, kClient);
    if (!started) {
        state.SkipWithError("the worker did not start the upload");
        return;
    }
    // 32,768 bytes of 'a' as padded base64.
    std::string chunk;
    for (int i = 0; i < 10'922; ++i) chunk += "YWFh";
    chunk += "YWE=";
    std::uint64_t offset = 0;
    for (auto _ : state) {
        auto answer = uw::call_worker(runner, s.user,
                                      uw::request::WriteChunk{temporary, offset, chunk}, kClient);
        if (!answer) {
            state.SkipWithError("the worker did not take the chunk");
            return;
        }
        offset = answer->next_offset;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(offset));
    fs::remove(temporary);
}
BENCHMARK(BM_Worker32KiBChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
