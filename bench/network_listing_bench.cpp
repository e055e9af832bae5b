// The network listing in a network namespace of 128 veth pairs (each end up, with an IPv4 and an
// IPv6 address) and 2,048 routes: through the helper's executor (the four queries, the readers,
// the listing rule, the frame fit and the encoded answer frame) against the four queries alone
// (their output read, nothing parsed). Needs root.
//
// The namespace is made before main, while the process has one thread, so every tool the
// benchmarks start runs in it. firewall-cmd is not installed on the build machines, so neither
// side runs `firewall-cmd --state`.

#include "core/command/process_runner.hpp"
#include "core/network/commands.hpp"
#include "core/root_helper/response.hpp"
#include "core/root_helper_server/executor.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace cmd = quorvane::command;
namespace rh = quorvane::root_helper;

constexpr int kPairs = 128;
constexpr int kRoutes = 2048;

bool run_ip_batch(const std::string& commands) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("quorvane-network-bench-" + std::to_string(::getpid()) + ".batch");
    std::ofstream(file) << commands;
    const int status = std::system(("/usr/sbin/ip -batch '" + file.string() + "'").c_str());
    std::filesystem::remove(file);
    return status == 0;
}

// The pairs qb<N>a/qb<N>b, 10.<N>.0.1/24 and fd00:<N>::1/64 on the a ends, then 16 IPv4 routes
// through each pair's a end.
bool make_namespace() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
    std::string links = "link set lo up\n";
    for (int n = 0; n < kPairs; ++n) {
        links += fmt::format("link add qb{0}a type veth peer name qb{0}b\n", n);
    }
    for (int n = 0; n < kPairs; ++n) {
        links += fmt::format("link set qb{0}a up\nlink set qb{0}b up\n", n);
        links += fmt::format("address add 10.{0}.0.1/24 dev qb{0}a\n", n);
        links += fmt::format("address add fd00:{0:x}::1/64 dev qb{0}a nodad\n", n);
    }
    if (!run_ip_batch(links)) return false;
    std::string routes;
    for (int r = 0; r < kRoutes; ++r) {
        const int pair = r % kPairs;
        routes += fmt::format("route add 172.{}.{}.0/24 via 10.{}.0.2 dev qb{}a\n", 16 + r / 256,
                              r % 256, pair, pair);
    }
    return run_ip_batch(routes);
}

const bool g_namespace_ready = make_namespace();

// Processor time of this process and of its waited-for children, in milliseconds: on a loaded
// machine a steadier figure than the time on the clock.
double processor_ms() {
    auto ms = [](const rusage& u) {
        return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
               (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
    };
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return ms(self) + ms(children);
}

// Processor time per iteration, children included, as a counter.
struct ProcessorTime {
    benchmark::State& state;
    double start = processor_ms();
    ~ProcessorTime() {
        if (state.iterations() == 0) return;
        state.counters["cpu_ms_with_children"] =
            (processor_ms() - start) / static_cast<double>(state.iterations());
    }
};

void BM_ListingThroughHelper(benchmark::State& state) {
    if (!g_namespace_ready) {
        state.SkipWithError("the namespace could not be made (needs root)");
        return;
    }
    quorvane::root_helper_server::RootHelperState helper;
    helper.runner = std::make_shared<cmd::ProcessRunner>();
    std::size_t bytes = 0;
    const ProcessorTime processor{state};
    for (auto _ : state) {
        auto answer =
            quorvane::root_helper_server::execute_request(rh::request::NetworkList{}, helper);
        const auto* listing = std::get_if<rh::response::NetworkListing>(&answer);
        if (listing == nullptr) {
            state.SkipWithError("the listing failed");
            return;
        }
        state.counters["interfaces"] = static_cast<double>(listing->payload.interfaces.size());
        state.counters["routes"] = static_cast<double>(listing->payload.routes.size());
        bytes = rh::encode_response(answer).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}

void BM_QueriesAlone(benchmark::State& state) {
    if (!g_namespace_ready) {
        state.SkipWithError("the namespace could not be made (needs root)");
        return;
    }
    cmd::ProcessRunner runner;
    const std::vector<cmd::Invocation> queries = {
        {.tool = cmd::Tool::Ip, .args = {"-j", "address", "show"}},
        {.tool = cmd::Tool::Ip, .args = {"-j", "-4", "route", "show", "table", "all"}},
        {.tool = cmd::Tool::Ip, .args = {"-j", "-6", "route", "show", "table", "all"}},
        {.tool = cmd::Tool::Ss, .args = {"-H", "-lntup"}},
    };
    std::size_t bytes = 0;
    const ProcessorTime processor{state};
    for (auto _ : state) {
        bytes = 0;
        for (const auto& query : queries) {
            auto out = runner.run(query);
            if (!out) {
                state.SkipWithError("a query failed");
                return;
            }
            bytes += out->out.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ListingThroughHelper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueriesAlone)->Unit(benchmark::kMillisecond);

}  // namespace
