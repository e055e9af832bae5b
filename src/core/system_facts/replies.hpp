#pragma once

#include "core/base/rfc3339.hpp"
#include "core/payloads/identity_records.hpp"
#include "core/system_facts/collect.hpp"
#include "core/system_facts/system_root.hpp"

#include <chrono>
#include <cstdint>

namespace quorvane::system_facts {

// Whole seconds from `start` to `now`, truncated; 0 when `now` reads earlier.
std::uint64_t uptime_seconds(std::chrono::steady_clock::time_point start,
                             std::chrono::steady_clock::time_point now) noexcept;

// The heartbeat reply for the counter value after this request's increment.
payloads::HeartbeatPayload heartbeat_payload(const SystemFacts& facts, std::uint64_t sequence,
                                             std::uint64_t uptime);

// The inventory reply. `booted_at` is the agent's start time; the processor count and memory
// are read now, below `root`. Filesystems are not reported in this build.
payloads::InventoryPayload inventory_payload(const SystemFacts& facts,
                                             const base::DateTime& observed_at,
                                             const base::DateTime& booted_at,
                                             const SystemRoot& root);

}  // namespace quorvane::system_facts
