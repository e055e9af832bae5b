// A journal query over a made journal of 100,000 entries: through the helper's executor (the
// query, the entry mapping, the frame fit and the encoded answer frame) against journalctl alone
// with the same command line (its output read, nothing parsed).
//
// The journal is made once per run with tests/logs/make_test_journal.py and
// systemd-journal-remote; journalctl reads it through its --file option.

#include "core/command/process_runner.hpp"
#include "core/logs/query.hpp"
#include "core/root_helper/response.hpp"
#include "core/root_helper_server/executor.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace cmd = quorvane::command;
namespace rh = quorvane::root_helper;
using quorvane::payloads::LogsQueryPayload;

constexpr int kEntries = 100'000;

const std::string& journal() {
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("quorvane-logs-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const auto file = (dir / "bench.journal").string();
        const std::string command = "/usr/bin/python3 '" QUORVANE_SOURCE_DIR
                                    "/tests/logs/make_test_journal.py' '" +
                                    file + "' --bench " + std::to_string(kEntries);
        if (std::system(command.c_str()) != 0) throw std::runtime_error("journal not made");
        return file;
    }();
    return path;
}

std::shared_ptr<cmd::ProcessRunner> runner() {
    return std::make_shared<cmd::ProcessRunner>(cmd::ProcessRunner::TestSetup{
        .tool_directory = {}, .leading_args = {{cmd::Tool::Journalctl, {"--file=" + journal()}}}});
}

// The newest 200 entries of the window, or of one unit up to a priority.
LogsQueryPayload query_of(const benchmark::State& state) {
    if (state.range(0) == 0) return {5, 200, std::nullopt, std::nullopt};
    return {5, 200, 3, "bench.service"};
}

void BM_QueryThroughHelper(benchmark::State& state) {
    quorvane::root_helper_server::RootHelperState helper;
    helper.runner = runner();
    const auto query = query_of(state);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer =
            quorvane::root_helper_server::execute_request(rh::request::LogsQuery{query}, helper);
        if (!std::holds_alternative<rh::response::LogsListing>(answer)) {
            state.SkipWithError("the query failed");
            return;
        }
        bytes = rh::encode_response(answer).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}

void BM_JournalctlAlone(benchmark::State& state) {
    auto journalctl = runner();
    const auto query = query_of(state);
    cmd::Invocation invocation{.tool = cmd::Tool::Journalctl,
                               .args = quorvane::logs::journalctl_arguments(query),
                               .timeout = quorvane::logs::kJournalTimeout,
                               .output_cap = quorvane::logs::kMaxJournalOutput};
    invocation.stop_at_cap = true;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = journalctl->run(invocation);
        if (!out) {
            state.SkipWithError("journalctl failed");
            return;
        }
        bytes = out->out.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_QueryThroughHelper)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalctlAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
