#pragma once

#include "core/payloads/network.hpp"
#include "core/validation/validation_error.hpp"

#include <string_view>

namespace quorvane::validation {

// A firewalld zone name: 1..=64 bytes, first a letter or digit, then letters, digits, "_" or "-".
// The rule answers yes or no; its callers name the field.
bool check_firewall_zone_name(std::string_view text) noexcept;

// Checked by the HTTPS handler and again by the root helper before it acts: first every field
// that is present, then the fields the action requires.
Result<> validate_network_control(const payloads::NetworkControlPayload& payload);

// Checked wherever a network listing is built or passed on; a listing that fails is not returned.
Result<> validate_network_listing(const payloads::NetworkListingPayload& listing);

}  // namespace quorvane::validation
