#pragma once

#include "core/base/json/codec.hpp"
#include "core/payloads/control_enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::payloads {

// The request of "services.list": a record without fields.
struct ServicesListPayload {};

// One systemd service unit as `systemctl show` reports it.
struct ServiceUnitPayload {
    std::string name;
    std::string description;
    std::string load_state;
    std::string active_state;
    std::string sub_state;
    std::optional<std::string> unit_file_state;
    std::optional<std::uint32_t> main_pid;
    std::optional<std::string> status_text;
    std::optional<std::string> active_since;
};

struct ServicesListingPayload {
    std::vector<ServiceUnitPayload> services;
    bool truncated = false;
};

struct ServiceControlPayload {
    std::string name;
    ServiceAction action{};
};

// The unit as read back after the action, and the action that ran.
struct ServiceControlledPayload {
    ServiceUnitPayload service;
    ServiceAction action{};
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Record<payloads::ServicesListPayload> {
    static constexpr std::string_view name = "ServicesListPayload";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<payloads::ServiceUnitPayload> {
    using T = payloads::ServiceUnitPayload;
    static constexpr std::string_view name = "ServiceUnitPayload";
    static constexpr auto fields = std::make_tuple(
        field("name", &T::name), field("description", &T::description),
        field("load_state", &T::load_state), field("active_state", &T::active_state),
        field("sub_state", &T::sub_state), field("unit_file_state", &T::unit_file_state),
        field("main_pid", &T::main_pid), field("status_text", &T::status_text),
        field("active_since", &T::active_since));
};

template <>
struct Record<payloads::ServicesListingPayload> {
    using T = payloads::ServicesListingPayload;
    static constexpr std::string_view name = "ServicesListingPayload";
    static constexpr auto fields =
        std::make_tuple(field("services", &T::services), field("truncated", &T::truncated));
};

template <>
struct Record<payloads::ServiceControlPayload> {
    using T = payloads::ServiceControlPayload;
    static constexpr std::string_view name = "ServiceControlPayload";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("action", &T::action));
};

template <>
struct Record<payloads::ServiceControlledPayload> {
    using T = payloads::ServiceControlledPayload;
    static constexpr std::string_view name = "ServiceControlledPayload";
    static constexpr auto fields =
        std::make_tuple(field("service", &T::service), field("action", &T::action));
};

}  // namespace quorvane::json
