#include "core/telemetry_store/sample_job.hpp"

#include "core/command/process_runner.hpp"
#include "core/telemetry_store/store.hpp"

namespace quorvane::telemetry_store {

Result<void> sample_and_store_job(const std::filesystem::path& database,
                                  const base::Uuid& device_id) {
    command::ProcessRunner runner;
    return sample_and_store_job(health::SampleSources{.runner = runner}, database, device_id);
}

Result<void> sample_and_store_job(const health::SampleSources& sources,
                                  const std::filesystem::path& database,
                                  const base::Uuid& device_id) {
    auto sample = health::collect_sample(sources, device_id);
    if (!sample) return {};
    return insert_sample(database, *sample);
}

}  // namespace quorvane::telemetry_store
