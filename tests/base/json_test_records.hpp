#pragma once

// Records shaped like the system's payloads, declared the way the payload areas declare theirs.

#include "core/base/json/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::test_support::json_records {

enum class Action { Start, Stop, Restart, Enable, Disable };
enum class FailureCode { NotFound, Forbidden, Capacity, AlreadyExists, Invalid, Failed };

struct ListRequest {
    std::string path;
    std::optional<std::string> execution_user;
    friend bool operator==(const ListRequest&, const ListRequest&) = default;
};

struct Widths {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
    bool flag = false;
};

struct Empty {};

struct ObjectOnly {
    std::string path;
};

struct Twelve {
    std::string a, b, c, d, e, f, g, h, i, j, k, l;
};

struct Control {
    Action action{};
    std::string name;
    std::optional<std::string> full_name;  // left out when absent
    std::vector<std::string> groups;       // may be missing: empty
    std::optional<std::uint8_t> prefix;
    friend bool operator==(const Control&, const Control&) = default;
};

struct Nested {
    std::vector<ListRequest> entries;
    std::optional<Control> control;
};

struct Head {
    std::uint32_t protocol_version = 0;
    std::string kind;
    quorvane::json::RawValue payload;
};

// Alternatives of a tagged response.
struct Opened {
    quorvane::base::Uuid session_id;
    friend bool operator==(const Opened&, const Opened&) = default;
};
struct Accepted {
    friend bool operator==(const Accepted&, const Accepted&) = default;
};
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};
struct WriteAccepted {
    std::uint64_t next_offset = 0;
    friend bool operator==(const WriteAccepted&, const WriteAccepted&) = default;
};
struct Failure {
    FailureCode code{};
    friend bool operator==(const Failure&, const Failure&) = default;
};
using Response = std::variant<Opened, Accepted, Closed, WriteAccepted, Failure>;

// Alternatives of a tagged request with several fields.
struct Open {
    quorvane::base::Uuid owner;
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> execution_user;
    friend bool operator==(const Open&, const Open&) = default;
};
struct Write {
    std::vector<std::uint8_t> data;
    friend bool operator==(const Write&, const Write&) = default;
};
struct ProcessesList {
    friend bool operator==(const ProcessesList&, const ProcessesList&) = default;
};
using Request = std::variant<Open, Write, ProcessesList>;

}  // namespace quorvane::test_support::json_records

namespace quorvane::json {

namespace r = quorvane::test_support::json_records;

template <>
struct Enum<r::Action> {
    static constexpr auto values = std::to_array<EnumName<r::Action>>({
        {r::Action::Start, "start"},
        {r::Action::Stop, "stop"},
        {r::Action::Restart, "restart"},
        {r::Action::Enable, "enable"},
        {r::Action::Disable, "disable"},
    });
};

template <>
struct Enum<r::FailureCode> {
    static constexpr auto values = std::to_array<EnumName<r::FailureCode>>({
        {r::FailureCode::NotFound, "not_found"},
        {r::FailureCode::Forbidden, "forbidden"},
        {r::FailureCode::Capacity, "capacity"},
        {r::FailureCode::AlreadyExists, "already_exists"},
        {r::FailureCode::Invalid, "invalid"},
        {r::FailureCode::Failed, "failed"},
    });
};

template <>
struct Record<r::ListRequest> {
    static constexpr std::string_view name = "ListRequest";
    static constexpr auto fields =
        std::make_tuple(field("path", &r::ListRequest::path),
                        optional_field("execution_user", &r::ListRequest::execution_user,
                                       Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<r::Widths> {
    static constexpr std::string_view name = "Widths";
    static constexpr auto fields = std::make_tuple(
        defaulted_field("u8", &r::Widths::u8), defaulted_field("u16", &r::Widths::u16),
        defaulted_field("u32", &r::Widths::u32), defaulted_field("u64", &r::Widths::u64),
        defaulted_field("i64", &r::Widths::i64), defaulted_field("f64", &r::Widths::f64),
        defaulted_field("flag", &r::Widths::flag));
};

template <>
struct Record<r::Empty> {
    static constexpr std::string_view name = "Empty";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<r::ObjectOnly> {
    static constexpr std::string_view name = "ObjectOnly";
    static constexpr Forms forms = Forms::ObjectOnly;
    static constexpr auto fields = std::make_tuple(field("path", &r::ObjectOnly::path));
};

template <>
struct Record<r::Twelve> {
    static constexpr std::string_view name = "Twelve";
    static constexpr auto fields = std::make_tuple(
        field("a", &r::Twelve::a), field("b", &r::Twelve::b), field("c", &r::Twelve::c),
        field("d", &r::Twelve::d), field("e", &r::Twelve::e), field("f", &r::Twelve::f),
        field("g", &r::Twelve::g), field("h", &r::Twelve::h), field("i", &r::Twelve::i),
        field("j", &r::Twelve::j), field("k", &r::Twelve::k), field("l", &r::Twelve::l));
};

template <>
struct Record<r::Control> {
    static constexpr std::string_view name = "Control";
    static constexpr auto fields = std::make_tuple(
        field("action", &r::Control::action), field("name", &r::Control::name),
        optional_field("full_name", &r::Control::full_name, Absent::Omit),
        defaulted_field("groups", &r::Control::groups), field("prefix", &r::Control::prefix));
};

template <>
struct Record<r::Nested> {
    static constexpr std::string_view name = "Nested";
    static constexpr auto fields = std::make_tuple(field("entries", &r::Nested::entries),
                                                   field("control", &r::Nested::control));
};

template <>
struct Record<r::Head> {
    static constexpr std::string_view name = "Head";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr auto fields =
        std::make_tuple(field("protocol_version", &r::Head::protocol_version),
                        field("kind", &r::Head::kind), field("payload", &r::Head::payload));
};

template <>
struct Record<r::Opened> {
    static constexpr std::string_view name = "Opened";
    static constexpr std::string_view tag = "opened";
    static constexpr auto fields = std::make_tuple(field("session_id", &r::Opened::session_id));
};
template <>
struct Record<r::Accepted> {
    static constexpr std::string_view name = "Accepted";
    static constexpr std::string_view tag = "accepted";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<r::Closed> {
    static constexpr std::string_view name = "Closed";
    static constexpr std::string_view tag = "closed";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<r::WriteAccepted> {
    static constexpr std::string_view name = "WriteAccepted";
    static constexpr std::string_view tag = "write_accepted";
    static constexpr auto fields =
        std::make_tuple(field("next_offset", &r::WriteAccepted::next_offset));
};
template <>
struct Record<r::Failure> {
    static constexpr std::string_view name = "Failure";
    static constexpr std::string_view tag = "failure";
    static constexpr auto fields = std::make_tuple(field("code", &r::Failure::code));
};
template <>
struct Variant<r::Response> {
    static constexpr std::string_view name = "Response";
    static constexpr std::string_view tag = "result";
};

template <>
struct Record<r::Open> {
    static constexpr std::string_view name = "Open";
    static constexpr std::string_view tag = "open";
    static constexpr auto fields = std::make_tuple(
        field("owner", &r::Open::owner), field("columns", &r::Open::columns),
        field("rows", &r::Open::rows), field("execution_user", &r::Open::execution_user));
};
template <>
struct Record<r::Write> {
    static constexpr std::string_view name = "Write";
    static constexpr std::string_view tag = "write";
    static constexpr auto fields = std::make_tuple(field("data", &r::Write::data));
};
template <>
struct Record<r::ProcessesList> {
    static constexpr std::string_view name = "ProcessesList";
    static constexpr std::string_view tag = "processes_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Variant<r::Request> {
    static constexpr std::string_view name = "Request";
    static constexpr std::string_view tag = "operation";
};

}  // namespace quorvane::json
