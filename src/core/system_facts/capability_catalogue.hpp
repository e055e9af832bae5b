#pragma once

#include "core/payloads/identity_records.hpp"
#include "core/protocol/capabilities.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::system_facts {

struct CatalogueEntry {
    std::string_view id;
    payloads::CapabilityRisk risk;
    bool requires_elevation;
};

// What the agent advertises: the capabilities with an advertisement, in the table's order. It does
// not authorise anything: requests are checked against the capabilities granted at pairing.
inline constexpr auto kCapabilityCatalogue = [] {
    constexpr auto kCount = static_cast<std::size_t>(std::ranges::count_if(
        protocol::kAllCapabilities,
        [](const protocol::Capability& c) { return c.advertised.has_value(); }));
    std::array<CatalogueEntry, kCount> catalogue{};
    std::size_t next = 0;
    for (const auto& c : protocol::kAllCapabilities) {
        if (c.advertised) {
            catalogue[next++] = {c.id, c.advertised->risk, c.advertised->requires_elevation};
        }
    }
    return catalogue;
}();

// The catalogue as descriptors, every one at version 1.
std::vector<payloads::CapabilityDescriptor> capability_catalogue();

// Standard padded base64 of the SHA-256 of the capability ids, sorted by bytes and joined with
// line feeds (none after the last).
std::string capabilities_digest(const std::vector<payloads::CapabilityDescriptor>& capabilities);

}  // namespace quorvane::system_facts
