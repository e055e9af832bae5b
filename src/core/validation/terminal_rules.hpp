#pragma once

#include "core/payloads/terminal_records.hpp"
#include "core/validation/validation_error.hpp"

namespace quorvane::validation {

// Rules of the terminal request payloads: the size, cursor or data check first, then the
// execution user ("user.username"). `session_id` is not checked.

Result<> validate_terminal_open(const payloads::TerminalOpenPayload& payload);
Result<> validate_terminal_resize(const payloads::TerminalResizePayload& payload);
Result<> validate_terminal_read(const payloads::TerminalReadPayload& payload);
Result<> validate_terminal_input(const payloads::TerminalInputPayload& payload);
Result<> check_optional_username(const payloads::TerminalClosePayload& payload);

}  // namespace quorvane::validation
