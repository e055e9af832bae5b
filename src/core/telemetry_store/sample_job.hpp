#pragma once

#include "core/base/uuid.hpp"
#include "core/health/collect_sample.hpp"

#include <filesystem>

namespace quorvane::telemetry_store {

// One blocking job of the sampler: takes a health sample and stores it. Every failure is
// dropped without a trace; it shows only as a gap in the stored series.
void sample_and_store_job(const std::filesystem::path& database, const base::Uuid& device_id);
void sample_and_store_job(const health::SampleSources& sources,
                          const std::filesystem::path& database, const base::Uuid& device_id);

}  // namespace quorvane::telemetry_store
