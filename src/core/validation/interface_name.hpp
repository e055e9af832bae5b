#pragma once

#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <string_view>

namespace quorvane::validation {

inline constexpr std::size_t kMaxInterfaceNameChars = 15;

// The bytes an interface name may not hold: anything below 0x20, space, "/", ":", ";", "\" and
// DEL. Bytes of 0x80 and above pass this test.
bool has_interface_name_bytes(std::string_view text) noexcept;

// The interface-name rule: the bounded-text rule with at most 15 characters, then the byte test
// above; InvalidField "network.interface.name" either way.
Result<> check_interface_name(std::string_view text);

}  // namespace quorvane::validation
