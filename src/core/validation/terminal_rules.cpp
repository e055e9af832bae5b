#include "core/validation/terminal_rules.hpp"

#include "core/validation/shared_rules.hpp"

#include <cstdint>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMaxInputBytes = 16384;

// Both bounds are one check with one path: a client learns only that the size is wrong.
Result<> check_size(std::uint16_t columns, std::uint16_t rows) {
    if (columns < 20 || columns > 400 || rows < 5 || rows > 200) {
        return ValidationError::invalid_field("terminal.size");
    }
    return {};
}

}  // namespace

Result<> validate_terminal_open(const payloads::TerminalOpenPayload& payload) {
    if (auto r = check_size(payload.columns, payload.rows); !r) return r;
    return check_execution_user(payload.execution_user);
}

Result<> validate_terminal_resize(const payloads::TerminalResizePayload& payload) {
    if (auto r = check_size(payload.columns, payload.rows); !r) return r;
    return check_execution_user(payload.execution_user);
}

Result<> validate_terminal_read(const payloads::TerminalReadPayload& payload) {
    if (auto r = check_safe_integer(payload.cursor, "terminal.read.cursor"); !r) return r;
    return check_execution_user(payload.execution_user);
}

Result<> validate_terminal_input(const payloads::TerminalInputPayload& payload) {
    if (auto r = check_base64_data(payload.data, "terminal.input.data", kMaxInputBytes, false);
        !r) {
        return r;
    }
    return check_execution_user(payload.execution_user);
}

Result<> check_optional_username(const payloads::TerminalClosePayload& payload) {
    return check_execution_user(payload.execution_user);
}

}  // namespace quorvane::validation
