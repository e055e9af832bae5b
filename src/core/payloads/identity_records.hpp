#pragma once

#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/payloads/system_records.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::payloads {

// The risk class the capability catalogue declares; written by its name.
enum class CapabilityRisk { ReadOnly, Mutating, Destructive, Interactive };

constexpr std::string_view wire_name(CapabilityRisk risk) noexcept {
    switch (risk) {
    case CapabilityRisk::ReadOnly: return "read_only";
    case CapabilityRisk::Mutating: return "mutating";
    case CapabilityRisk::Destructive: return "destructive";
    case CapabilityRisk::Interactive: return "interactive";
    }
    return "read_only";
}

// One advertised capability.
struct CapabilityDescriptor {
    std::string id;
    std::uint32_t version = 1;
    CapabilityRisk risk = CapabilityRisk::ReadOnly;
    bool requires_elevation = false;

    friend bool operator==(const CapabilityDescriptor&, const CapabilityDescriptor&) = default;
};

// Who the agent is and what it offers: the JSON form of the system facts (kind "identity").
struct IdentityPayload {
    base::Uuid device_id;
    base::Uuid boot_id;
    std::string agent_version;
    std::uint32_t agent_build = 0;
    std::string hostname;
    std::string architecture;
    OperatingSystemPayload operating_system;
    std::vector<CapabilityDescriptor> capabilities;

    friend bool operator==(const IdentityPayload&, const IdentityPayload&) = default;
};

enum class HeartbeatState { Ready, Degraded, Maintenance };

constexpr std::string_view wire_name(HeartbeatState state) noexcept {
    switch (state) {
    case HeartbeatState::Ready: return "ready";
    case HeartbeatState::Degraded: return "degraded";
    case HeartbeatState::Maintenance: return "maintenance";
    }
    return "ready";
}

// Kind "heartbeat".
struct HeartbeatPayload {
    base::Uuid device_id;
    base::Uuid boot_id;
    std::uint64_t sequence = 0;
    std::uint64_t uptime_seconds = 0;
    HeartbeatState state = HeartbeatState::Ready;
    std::string agent_version;
    std::string capabilities_digest;

    friend bool operator==(const HeartbeatPayload&, const HeartbeatPayload&) = default;
};

struct FilesystemPayload {
    std::string id;
    std::string mount_point;
    std::string filesystem;
    std::uint64_t capacity_bytes = 0;
    std::uint64_t available_bytes = 0;

    friend bool operator==(const FilesystemPayload&, const FilesystemPayload&) = default;
};

// Kind "inventory".
struct InventoryPayload {
    base::Uuid device_id;
    base::DateTime observed_at;
    std::string hostname;
    std::string architecture;
    OperatingSystemPayload operating_system;
    std::uint32_t logical_processor_count = 1;
    std::uint64_t total_memory_bytes = 1;
    base::DateTime booted_at;  // the agent's start time, not the kernel's
    std::vector<FilesystemPayload> filesystems;

    friend bool operator==(const InventoryPayload&, const InventoryPayload&) = default;
};

}  // namespace quorvane::payloads
