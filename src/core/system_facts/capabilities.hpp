#pragma once

#include "core/payloads/identity.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::system_facts {

struct CatalogueEntry {
    std::string_view id;
    payloads::CapabilityRisk risk;
    bool requires_elevation;
};

// What the agent advertises, in this order. It does not authorise anything: requests are checked
// against the capabilities granted at pairing.
inline constexpr std::array<CatalogueEntry, 21> kCapabilityCatalogue{{
    {"system.heartbeat", payloads::CapabilityRisk::ReadOnly, false},
    {"system.inventory", payloads::CapabilityRisk::ReadOnly, false},
    {"terminal.pty", payloads::CapabilityRisk::Interactive, false},
    {"terminal.root", payloads::CapabilityRisk::Destructive, true},
    {"files.read", payloads::CapabilityRisk::ReadOnly, false},
    {"files.write", payloads::CapabilityRisk::Mutating, false},
    {"user.context", payloads::CapabilityRisk::Interactive, true},
    {"services.read", payloads::CapabilityRisk::ReadOnly, false},
    {"services.control", payloads::CapabilityRisk::Mutating, true},
    {"logs.read", payloads::CapabilityRisk::ReadOnly, true},
    {"packages.read", payloads::CapabilityRisk::ReadOnly, true},
    {"packages.manage", payloads::CapabilityRisk::Mutating, true},
    {"processes.read", payloads::CapabilityRisk::ReadOnly, true},
    {"processes.control", payloads::CapabilityRisk::Destructive, true},
    {"storage.read", payloads::CapabilityRisk::ReadOnly, false},
    {"network.read", payloads::CapabilityRisk::ReadOnly, false},
    {"network.manage", payloads::CapabilityRisk::Destructive, true},
    {"accounts.read", payloads::CapabilityRisk::ReadOnly, false},
    {"accounts.manage", payloads::CapabilityRisk::Destructive, true},
    {"schedules.read", payloads::CapabilityRisk::ReadOnly, false},
    {"schedules.manage", payloads::CapabilityRisk::Destructive, true},
}};

// The catalogue as descriptors, every one at version 1.
std::vector<payloads::CapabilityDescriptor> capability_catalogue();

// Standard padded base64 of the SHA-256 of the capability ids, sorted by bytes and joined with
// line feeds (none after the last).
std::string capabilities_digest(const std::vector<payloads::CapabilityDescriptor>& capabilities);

}  // namespace quorvane::system_facts
