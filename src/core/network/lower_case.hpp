#pragma once

#include <string>
#include <string_view>

namespace quorvane::network {

// The text with full Unicode lower-casing (the root locale's rules, so one character may become
// several). Ill-formed UTF-8 sequences come back as U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace quorvane::network
