// The package job table's own cost beside dnf: one whole cycle of prepare, confirm, the job task
// (its action answered at once) and the query of the finished job, and the query alone, which an
// app polling a running job sends about once a second. The table holds its usual contents: the
// most finished jobs it keeps, so every cycle also drops the oldest.
#include "core/base/clock.hpp"
#include "core/base/uuid.hpp"
#include "core/package_jobs/package_job_table.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <memory>

namespace {

using namespace quorvane;

std::shared_ptr<package_jobs::PackageJobTable> table_answering_at_once() {
    return std::make_shared<package_jobs::PackageJobTable>(
        base::system_clock(),
        [](payloads::PackageActionPayload) -> boost::asio::awaitable<package_jobs::JobOutcome> {
            co_return package_jobs::JobOutcome{payloads::PackageJobStatus::Succeeded, "done"};
        });
}

// Prepares, confirms and runs one install of `package` to its end; the job's id.
base::Uuid run_one(const std::shared_ptr<package_jobs::PackageJobTable>& table,
                   boost::asio::io_context& io, const base::Uuid& credential) {
    const payloads::PackageActionPayload request{payloads::PackageActionKind::Install, "tmux"};
    auto prepared = package_jobs::prepare_action(*table, credential, request);
    if (!prepared) std::abort();
    auto job = package_jobs::confirm_action(table, credential, prepared->confirmation_id,
                                            io.get_executor());
    if (!job) std::abort();
    io.restart();
    io.run();
    return *job;
}

void BM_PrepareConfirmRunQuery(benchmark::State& state) {
    auto table = table_answering_at_once();
    boost::asio::io_context io;
    const auto credential = base::Uuid::new_v4();
    for (std::size_t i = 0; i < package_jobs::kMaxFinishedJobs; ++i) run_one(table, io, credential);
    for (auto _ : state) {
        const auto job = run_one(table, io, credential);
        auto answer = package_jobs::query_job(*table, credential, job);
        if (!answer || answer->status != payloads::PackageJobStatus::Succeeded) std::abort();
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_PrepareConfirmRunQuery);

void BM_QueryFinishedJob(benchmark::State& state) {
    auto table = table_answering_at_once();
    boost::asio::io_context io;
    const auto credential = base::Uuid::new_v4();
    base::Uuid job;
    for (std::size_t i = 0; i < package_jobs::kMaxFinishedJobs; ++i)
        job = run_one(table, io, credential);
    for (auto _ : state) {
        auto answer = package_jobs::query_job(*table, credential, job);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_QueryFinishedJob);

}  // namespace
