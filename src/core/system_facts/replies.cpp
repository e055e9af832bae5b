#include "core/system_facts/replies.hpp"

#include "core/system_facts/capability_catalogue.hpp"
#include "core/system_facts/memory.hpp"
#include "core/system_facts/processor_count.hpp"

namespace quorvane::system_facts {

std::uint64_t uptime_seconds(std::chrono::steady_clock::time_point start,
                             std::chrono::steady_clock::time_point now) noexcept {
    if (now < start) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
}

payloads::HeartbeatPayload heartbeat_payload(const SystemFacts& facts, std::uint64_t sequence,
                                             std::uint64_t uptime) {
    payloads::HeartbeatPayload heartbeat;
    heartbeat.device_id = facts.device_id;
    heartbeat.boot_id = facts.boot_id;
    heartbeat.sequence = sequence;
    heartbeat.uptime_seconds = uptime;
    heartbeat.state = payloads::HeartbeatState::Ready;
    heartbeat.agent_version = facts.agent_version;
    heartbeat.capabilities_digest = capabilities_digest(facts.capabilities);
    return heartbeat;
}

payloads::InventoryPayload inventory_payload(const SystemFacts& facts,
                                             const base::DateTime& observed_at,
                                             const base::DateTime& booted_at,
                                             const SystemRoot& root) {
    payloads::InventoryPayload inventory;
    inventory.device_id = facts.device_id;
    inventory.observed_at = observed_at;
    inventory.hostname = facts.hostname;
    inventory.architecture = facts.architecture;
    inventory.operating_system = facts.operating_system;
    inventory.logical_processor_count = logical_processor_count(root);
    inventory.total_memory_bytes = total_memory_bytes(root);
    inventory.booted_at = booted_at;
    return inventory;
}

}  // namespace quorvane::system_facts
