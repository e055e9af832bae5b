/*
 * Declares the requests and answers of a terminal session and their JSON records. Opening yields a
 * session id, and the write, read, resize and close requests each carry that kind of id together
 * with an owner. Every request also has an optional execution user, which selects whose shell is
 * meant. Answers with nothing to report are empty structs that differ only in type and wire name.
 */
#pragma once

// The terminal messages: the root and login-user shells of the helper's one terminal table. An
// absent `execution_user` means root.

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"
#include "core/payloads/terminal_records.hpp"
#include "core/root_helper/messages/shared.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::root_helper {

namespace response {

// The id returned here is what a caller puts in the `session_id` of its later requests for the
// same terminal.
struct Opened {
    base::Uuid session_id;
};
// Has no fields, yet stays a type of its own so that a write's answer cannot be mistaken at
// compile time for that of a resize or a close.
struct Accepted {};
struct Output {
    payloads::TerminalOutputPayload output;
};
struct Resized {};
struct Closed {};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct Open {
    using Answer = response::Opened;
    base::Uuid owner;
    // Sixteen bits wide, so 65535 is the largest size that can be expressed; a request that is not
    // filled in holds 0 for both dimensions.
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    // Root is expressed by leaving this unset. An empty string is still a set value and so is not
    // the same as absent.
    std::optional<std::string> execution_user;
};
struct Write {
    using Answer = response::Accepted;
    base::Uuid owner;
    base::Uuid session_id;
    // Travels as an array of numbers: the two bytes of "A" and a newline become [65,10].
    Bytes data;
    std::optional<std::string> execution_user;
};
struct Read {
    using Answer = response::Output;
    base::Uuid owner;
    base::Uuid session_id;
    // Kept in the request, so the caller has to hold its read position between calls; a
    // default-constructed request starts at 0.
    std::uint64_t cursor = 0;
    std::optional<std::string> execution_user;
};
struct Resize {
    using Answer = response::Resized;
    base::Uuid owner;
    base::Uuid session_id;
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> execution_user;
};
struct Close {
    using Answer = response::Closed;
    base::Uuid owner;
    base::Uuid session_id;
    std::optional<std::string> execution_user;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::Open> {
    using T = root_helper::request::Open;
    static constexpr std::string_view name = "Open";
    static constexpr std::string_view tag = "open";
    // The owner and both dimensions are plain fields, while the user goes through `optional_field`
    // because its member may hold no value.
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("columns", &T::columns), field("rows", &T::rows),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::Write> {
    using T = root_helper::request::Write;
    static constexpr std::string_view name = "Write";
    static constexpr std::string_view tag = "write";
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("session_id", &T::session_id), field("data", &T::data),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::Read> {
    using T = root_helper::request::Read;
    static constexpr std::string_view name = "Read";
    static constexpr std::string_view tag = "read";
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("session_id", &T::session_id), field("cursor", &T::cursor),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::Resize> {
    using T = root_helper::request::Resize;
    static constexpr std::string_view name = "Resize";
    static constexpr std::string_view tag = "resize";
    // The tuple order is the order in which the daemon writes the fields, so moving an entry
    // alters the encoded text.
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("session_id", &T::session_id),
                        field("columns", &T::columns), field("rows", &T::rows),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::Close> {
    using T = root_helper::request::Close;
    static constexpr std::string_view name = "Close";
    static constexpr std::string_view tag = "close";
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("session_id", &T::session_id),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::response::Opened> {
    using T = root_helper::response::Opened;
    static constexpr std::string_view name = "Opened";
    static constexpr std::string_view tag = "opened";
    static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id));
};
template <>
struct Record<root_helper::response::Accepted> {
    static constexpr std::string_view name = "Accepted";
    static constexpr std::string_view tag = "accepted";
    // An empty tuple still makes a complete record: the tag alone tells this answer from the other
    // empty ones.
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::response::Output> {
    using T = root_helper::response::Output;
    static constexpr std::string_view name = "Output";
    static constexpr std::string_view tag = "output";
    // The key is "output" rather than "payload", so this record lists its own field instead of
    // deriving from the shared payload record.
    static constexpr auto fields = std::make_tuple(field("output", &T::output));
};
template <>
struct Record<root_helper::response::Resized> {
    static constexpr std::string_view name = "Resized";
    static constexpr std::string_view tag = "resized";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::response::Closed> {
    static constexpr std::string_view name = "Closed";
    static constexpr std::string_view tag = "closed";
    static constexpr auto fields = std::make_tuple();
};

}  // namespace quorvane::json
