#pragma once

#include "core/payloads/identity_records.hpp"
#include "core/validation/validation_error.hpp"

#include <string_view>

namespace quorvane::system_facts {

inline constexpr std::size_t kMaxAgentVersionChars = 40;
inline constexpr std::size_t kMaxHostnameBytes = 253;
inline constexpr std::size_t kMaxArchitectureBytes = 80;
inline constexpr std::uint32_t kMaxCapabilityVersion = 1000;

// 1 to 253 bytes of ASCII letters, digits, "-", "." and "_" ("hostname").
validation::Result<> check_hostname(std::string_view hostname);
// 1 to 80 bytes of a-z, 0-9, "-", "." and "_" ("architecture").
validation::Result<> check_architecture(std::string_view architecture);

// The checks of an identity before it is printed, in this order: agent version, build, host
// name, architecture, operating system, then the capability list (its size first, then entry by
// entry: id, version, repetition).
validation::Result<> check_identity(const payloads::IdentityPayload& identity);

}  // namespace quorvane::system_facts
