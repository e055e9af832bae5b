#pragma once

#include "core/payloads/network_records.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <string_view>

namespace quorvane::validation {

// The longest owner text (`ss -p`'s process column) a listener record holds.
inline constexpr std::size_t kMaxListenerProcessChars = 512;

// A firewalld zone name: 1..=64 bytes, first a letter or digit, then letters, digits, "_" or "-".
// The rule answers yes or no; its callers name the field.
bool check_firewall_zone_name(std::string_view text) noexcept;

// Checked by the HTTPS handler and again by the root helper before it acts: first every field
// that is present, then the fields the action requires.
Result<> validate_network_control(const payloads::NetworkControlPayload& payload);

// Leaves out the interfaces, routes, listeners, zones and DNS values that break their record
// rules, and an interface whose name was listed before. A zone's ports may be of any protocol
// firewalld lists (tcp, udp, sctp, dccp).
LeftOut leave_out_invalid_network(payloads::NetworkListingPayload& listing);

// Checked wherever a network listing is built or passed on; a listing that fails is not returned.
Result<> validate_network_listing(const payloads::NetworkListingPayload& listing);

}  // namespace quorvane::validation
