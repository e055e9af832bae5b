#pragma once

#include "core/base/uuid.hpp"
#include "core/command/runner.hpp"
#include "core/health/cpu_times_parser.hpp"
#include "core/health/health_error.hpp"
#include "core/health/source_root.hpp"
#include "core/payloads/health_records.hpp"

#include <chrono>
#include <vector>

namespace quorvane::health {

// The window over which CPU use is measured.
inline constexpr std::chrono::milliseconds kCpuInterval{120};

// How long the failed-unit count waits for systemctl; past it the process group is killed and
// the count is taken as for a failed run, so a hung manager cannot hold a sampling thread.
inline constexpr std::chrono::milliseconds kFailedUnitsTimeout{15'000};

// The arguments of the failed-unit count.
inline const std::vector<std::string> kFailedUnitsArgs{"--failed", "--no-legend", "--plain",
                                                       "--state=failed"};

// Where a sample comes from. The daemon uses the real system; tests swap every part.
struct SampleSources {
    command::Runner& runner;  // runs systemctl
    SourceRoot root{};
    std::chrono::nanoseconds cpu_interval = kCpuInterval;
    std::chrono::milliseconds failed_units_timeout = kFailedUnitsTimeout;
};

// One health sample of the running system. Blocking: it sleeps for the CPU window and runs
// systemctl, so it belongs on the blocking pool.
Result<payloads::HealthSamplePayload> collect_sample(const base::Uuid& device_id);
Result<payloads::HealthSamplePayload> collect_sample(const SampleSources& sources,
                                                     const base::Uuid& device_id);

// The aggregate CPU times of /proc/stat below the root.
Result<CpuTimes> read_cpu_times(const SourceRoot& root);

// The number of failed systemd units; 0 when systemctl cannot run, does not succeed or outlives
// `timeout`.
std::uint32_t failed_service_count(command::Runner& runner,
                                   std::chrono::milliseconds timeout = kFailedUnitsTimeout);

}  // namespace quorvane::health
