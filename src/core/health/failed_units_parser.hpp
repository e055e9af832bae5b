#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::health {

// The number of failed units in the output of
// `systemctl --failed --no-legend --plain --state=failed`: its lines that hold more than white
// space. Bytes that are not UTF-8 count as ordinary characters.
std::uint32_t count_failed_units(std::string_view output);

}  // namespace quorvane::health
