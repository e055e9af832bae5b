#pragma once

#include "core/accounts/passwd_entry.hpp"

#include <optional>
#include <string_view>

namespace quorvane::accounts {

// One passwd line of exactly seven fields with numeric ids, or nothing. The full name is the
// comment field's text before its first ",", absent when that text is empty or only white space,
// with every control
// character and byte sequence that is not UTF-8 made U+FFFD. The other fields are kept byte for
// byte.
std::optional<PasswdEntry> parse_passwd_line(std::string_view line);

}  // namespace quorvane::accounts
