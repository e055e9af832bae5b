#pragma once

#include "core/base/json/codec.hpp"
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

// The wire forms, one declaration per record for reader and writer. A request's trailing
// `execution_user` may be left out of its array form.
namespace quorvane::json {

template <>
struct Record<payloads::TerminalOpenPayload> {
    using T = payloads::TerminalOpenPayload;
    static constexpr std::string_view name = "TerminalOpenPayload";
    static constexpr auto fields = std::make_tuple(
        field("columns", &T::columns), field("rows", &T::rows),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::TerminalInputPayload> {
    using T = payloads::TerminalInputPayload;
    static constexpr std::string_view name = "TerminalInputPayload";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id), field("data", &T::data),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::TerminalReadPayload> {
    using T = payloads::TerminalReadPayload;
    static constexpr std::string_view name = "TerminalReadPayload";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id), field("cursor", &T::cursor),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::TerminalResizePayload> {
    using T = payloads::TerminalResizePayload;
    static constexpr std::string_view name = "TerminalResizePayload";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id), field("columns", &T::columns), field("rows", &T::rows),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::TerminalClosePayload> {
    using T = payloads::TerminalClosePayload;
    static constexpr std::string_view name = "TerminalClosePayload";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::TerminalSessionPayload> {
    using T = payloads::TerminalSessionPayload;
    static constexpr std::string_view name = "TerminalSessionPayload";
    static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id));
};

template <>
struct Record<payloads::TerminalOutputPayload> {
    using T = payloads::TerminalOutputPayload;
    static constexpr std::string_view name = "TerminalOutputPayload";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("cursor", &T::cursor),
                        field("next_cursor", &T::next_cursor), field("data", &T::data),
                        field("exited", &T::exited));
};

}  // namespace quorvane::json
