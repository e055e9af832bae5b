// The process listing of a busy machine: 2,000 sleeping children of this program on top of
// what the machine runs, listed by the helper's path (ps through the command runner, parsing,
// the start time and command name read from /proc for every record, sorting, the 2,048 cut and the
// listing rule), against the same ps command line alone.

#include "core/command/process_runner.hpp"
#include "core/processes/processes.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "tool_alone.hpp"

namespace {

namespace processes = quorvane::processes;
namespace cmd = quorvane::command;

constexpr int kChildren = 2000;

// The children live for the whole program; they are ended when it exits.
class Sleepers {
public:
    Sleepers() {
        std::string program =
            ::access("/usr/bin/sleep", X_OK) == 0 ? "/usr/bin/sleep" : "/bin/sleep";
        std::string seconds = "3600";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        for (int i = 0; i < kChildren; ++i) {
            pid_t pid = -1;
            if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~Sleepers() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

Sleepers& sleepers() {
    static Sleepers running;
    return running;
}

void BM_ListProcesses(benchmark::State& state) {
    const auto children = sleepers().count();
    cmd::ProcessRunner runner;
    std::size_t listed = 0;
    for (auto _ : state) {
        auto listing = processes::list_processes(runner);
        if (!listing) {
            state.SkipWithError(listing.error().message().c_str());
            break;
        }
        listed = listing->processes.size();
        benchmark::DoNotOptimize(listing);
    }
    state.counters["children"] = static_cast<double>(children);
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command line of the listing, run directly.
void BM_PsAlone(benchmark::State& state) {
    const auto children = sleepers().count();
    const auto ps = quorvane::bench::tool_path(cmd::Tool::Ps);
    const std::vector<std::string> args{
        "-eo", "pid=,ppid=,user:256=,stat=,pcpu=,rss=,etimes=,nlwp=,args=", "--no-headers"};
    std::size_t bytes = 0;
    for (auto _ : state) bytes = quorvane::bench::run_alone(ps, args);
    state.counters["children"] = static_cast<double>(children);
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
