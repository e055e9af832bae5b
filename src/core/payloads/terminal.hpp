#pragma once

#include "core/base/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::payloads {

// A present `execution_user` opens or addresses a shell running as that login user.

struct TerminalOpenPayload {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> execution_user;
};

struct TerminalInputPayload {
    base::Uuid session_id;
    std::string data;  // standard padded base64 of the input bytes
    std::optional<std::string> execution_user;
};

struct TerminalReadPayload {
    base::Uuid session_id;
    std::uint64_t cursor = 0;  // absolute output offset to read from
    std::optional<std::string> execution_user;
};

struct TerminalResizePayload {
    base::Uuid session_id;
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> execution_user;
};

struct TerminalClosePayload {
    base::Uuid session_id;
    std::optional<std::string> execution_user;
};

// The answer of open, input, resize and close.
struct TerminalSessionPayload {
    base::Uuid session_id;
};

// The answer of a read. `cursor` is where the returned bytes begin: past the requested cursor
// when output was lost.
struct TerminalOutputPayload {
    base::Uuid session_id;
    std::uint64_t cursor = 0;
    std::uint64_t next_cursor = 0;
    std::string data;  // standard padded base64, at most 49,152 bytes before encoding
    bool exited = false;
};

}  // namespace quorvane::payloads
