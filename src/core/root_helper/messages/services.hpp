#pragma once

// The service messages: one action on one unit.

#include "core/base/json/codec.hpp"
#include "core/payloads/control_enums.hpp"
#include "core/payloads/services_records.hpp"
#include "core/root_helper/messages/shared.hpp"

#include <string>

namespace quorvane::root_helper {

namespace response {

struct ServiceControlled {
    payloads::ServiceControlledPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct ServiceControl {
    using Answer = response::ServiceControlled;
    std::string name;
    payloads::ServiceAction action{};
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::ServiceControl> {
    using T = root_helper::request::ServiceControl;
    static constexpr std::string_view name = "ServiceControl";
    static constexpr std::string_view tag = "service_control";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("action", &T::action));
};
template <>
struct Record<root_helper::response::ServiceControlled>
    : RootHelperPayloadRecord<root_helper::response::ServiceControlled> {
    static constexpr std::string_view name = "ServiceControlled";
    static constexpr std::string_view tag = "service_controlled";
};

}  // namespace quorvane::json
