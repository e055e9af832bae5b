// The installed-package listing over 4 MiB of `rpm -qa` output: the helper's whole query (rpm,
// the parse, the stable sort, the de-duplication, the cut to the limit and the encoded answer
// frame) against rpm alone with the same command line (its output read, nothing parsed), and
// the parse, sort and de-duplication alone on the same output and on 4 MiB of shorter lines
// in shuffled order with pairs repeated.
//
// A test root's rpm database of 16,000 empty packages with long summaries (about 262 bytes a
// line, 4 MiB in all) is made once per run: one rpmbuild of a spec with that many subpackages,
// then `rpm -i --justdb` into the root, on /dev/shm where it exists.

#include "core/command/process_runner.hpp"
#include "core/packages/listing.hpp"
#include "core/packages/package_lines.hpp"
#include "core/packages/query.hpp"
#include "core/root_helper/response.hpp"
#include "core/root_helper_server/executor.hpp"
#include "core/validation/packages_rules.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace cmd = quorvane::command;
namespace rh = quorvane::root_helper;
namespace fs = std::filesystem;
using quorvane::payloads::PackagesQueryKind;
using quorvane::payloads::PackagesQueryPayload;

constexpr int kPackages = 16'000;

// One rpmbuild makes every package: the build recipe's Lua writes the subpackages, each with a
// summary of 223 bytes.
constexpr const char* kSpec = R"(Name: qv-bench
Version: 1.2.3
Release: 4
Summary: Benchmark package
License: MIT
BuildArch: noarch
%description
The benchmark's base package.
%{lua:
local filler = string.rep("summary text ", 20)
for i = 1, tonumber(rpm.expand("%{count}")) do
  local name = string.format("qv-bench-package-%05d", i)
  local summary = string.sub(string.format("Benchmark package %05d, ", i) .. filler, 1, 223)
  print("%package -n " .. name .. "\nSummary: " .. summary .. "\n")
  print("%description -n " .. name .. "\nA package of the benchmark.\n")
  print("%files -n " .. name .. "\n")
end
}
%files
)";

void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The made database's directory, removed when the program ends.
struct BenchDirectory {
    fs::path path;
    BenchDirectory() {
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = base / ("quorvane-packages-bench-" + std::to_string(::getpid()));
        fs::create_directories(path / "root");
        std::ofstream(path / "bench.spec") << kSpec;
        run_or_throw(
            fmt::format("rpmbuild -bb --quiet --define '_topdir {0}/top' "
                        "--define 'count {1}' '{0}/bench.spec' >/dev/null",
                        path.string(), kPackages));
        run_or_throw(
            fmt::format("rpm --root '{0}/root' -i --justdb --nodeps --noscripts "
                        "--notriggers {0}/top/RPMS/noarch/qv-bench-package-*.rpm "
                        ">/dev/null 2>&1",
                        path.string()));
        fs::remove_all(path / "top");
    }
    ~BenchDirectory() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    BenchDirectory(const BenchDirectory&) = delete;
    BenchDirectory& operator=(const BenchDirectory&) = delete;
};

const fs::path& package_root() {
    static const BenchDirectory directory;
    static const fs::path root = directory.path / "root";
    return root;
}

std::shared_ptr<cmd::ProcessRunner> runner() {
    return std::make_shared<cmd::ProcessRunner>(cmd::ProcessRunner::TestSetup{
        .tool_directory = {},
        .leading_args = {{cmd::Tool::Rpm, {"--root", package_root().string()}},
                         {cmd::Tool::Dnf, {"--installroot=" + package_root().string()}}}});
}

const std::string& rpm_output() {
    static const std::string out = [] {
        auto rpm = runner();
        auto listed = quorvane::packages::run_package_tool(
            *rpm, cmd::Tool::Rpm,
            {"-qa", "--qf", std::string(quorvane::packages::kInstalledFormat)}, {});
        if (!listed) throw std::runtime_error("rpm failed: " + listed.error().message());
        return *listed;
    }();
    return out;
}

// 4 MiB of lines of 85 bytes in shuffled order, every tenth pair twice.
const std::string& shuffled_output() {
    static const std::string out = [] {
        std::vector<std::string> lines;
        std::size_t size = 0;
        for (int i = 0; size < quorvane::packages::kMaxToolOutputBytes - 100; ++i) {
            auto line = fmt::format(
                "lib-bench-{:06d}\t2:4.18.0-{}.fc40\t{}\tShared library {} "
                "of the benchmark set\n",
                i / 10 * 10 + (i % 10 == 9 ? 0 : i % 10), i % 7, i % 3 == 0 ? "i686" : "x86_64", i);
            size += line.size();
            lines.push_back(std::move(line));
        }
        std::ranges::shuffle(lines, std::mt19937(7));
        std::string joined;
        for (const auto& line : lines) joined += line;
        return joined;
    }();
    return out;
}

void BM_InstalledQueryThroughHelper(benchmark::State& state) {
    quorvane::root_helper_server::RootHelperState helper;
    helper.runner = runner();
    const PackagesQueryPayload query{PackagesQueryKind::Installed, std::nullopt,
                                     quorvane::validation::kMaxPackageRecords};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = quorvane::root_helper_server::execute_request(
            rh::request::PackagesQuery{query}, helper);
        if (!std::holds_alternative<rh::response::PackagesListing>(answer)) {
            state.SkipWithError("the query failed");
            return;
        }
        bytes = rh::encode_response(answer).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}

void BM_RpmAlone(benchmark::State& state) {
    auto rpm = runner();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = quorvane::packages::run_package_tool(
            *rpm, cmd::Tool::Rpm,
            {"-qa", "--qf", std::string(quorvane::packages::kInstalledFormat)}, {});
        if (!out) {
            state.SkipWithError("rpm failed");
            return;
        }
        bytes = out->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

// The parse, the sort and the de-duplication of rpm's output (0) or of the shuffled lines (1).
void BM_ParseSortDeduplicate(benchmark::State& state) {
    const std::string& output = state.range(0) == 0 ? rpm_output() : shuffled_output();
    std::size_t records = 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        auto parsed = quorvane::packages::parse_installed_list(output);
        if (!parsed) {
            state.SkipWithError("the output was refused");
            return;
        }
        records = parsed->size();
        auto listing =
            quorvane::packages::make_listing(std::move(*parsed), PackagesQueryKind::Installed,
                                             quorvane::validation::kMaxPackageRecords);
        kept = listing.packages.size();
        benchmark::DoNotOptimize(listing);
    }
    state.counters["output_bytes"] = static_cast<double>(output.size());
    state.counters["records"] = static_cast<double>(records);
    state.counters["kept"] = static_cast<double>(kept);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(output.size()));
}

BENCHMARK(BM_InstalledQueryThroughHelper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RpmAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSortDeduplicate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
