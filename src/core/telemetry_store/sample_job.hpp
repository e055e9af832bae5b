#pragma once

#include "core/base/uuid.hpp"
#include "core/health/collect_sample.hpp"
#include "core/telemetry_store/telemetry_store_error.hpp"

#include <filesystem>

namespace quorvane::telemetry_store {

// One blocking job of the sampler: takes a health sample and stores it. A sample that cannot be
// taken is skipped (a gap in the stored series); one that cannot be stored (a full disk, say) is
// skipped too, and the store's error returned for the log.
Result<void> sample_and_store_job(const std::filesystem::path& database,
                                  const base::Uuid& device_id);
Result<void> sample_and_store_job(const health::SampleSources& sources,
                                  const std::filesystem::path& database,
                                  const base::Uuid& device_id);

}  // namespace quorvane::telemetry_store
