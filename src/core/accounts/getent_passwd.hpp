#pragma once

#include "core/payloads/users_records.hpp"
#include "core/user_worker_error/user_worker_error.hpp"

#include <string_view>

namespace quorvane::accounts {

// The record of `getent passwd NAME`'s output for the requested name: its first line (a
// carriage return before the line feed dropped), exactly seven colon-separated fields, the first
// equal to `username` byte for byte, user and group id as account numbers, name, home and shell
// UTF-8 (the password and comment fields, which the record does not take, may hold any bytes).
// Everything else is `InvalidAccount`. The record is not checked further here.
user_worker::Result<payloads::UserResolvedPayload> parse_getent_passwd(std::string_view output,
                                                                       std::string_view username);

}  // namespace quorvane::accounts
