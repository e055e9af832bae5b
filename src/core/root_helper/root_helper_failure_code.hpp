#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::root_helper {

// The only error information that crosses the root helper's socket. The order is the code's
// index, which the daemon maps onto its own error kinds.
enum class RootHelperFailureCode : std::uint8_t {
    NotFound,
    Forbidden,
    Capacity,
    AlreadyExists,
    Invalid,
    Failed,
};

constexpr std::string_view wire_name(RootHelperFailureCode code) noexcept {
    using enum RootHelperFailureCode;
    switch (code) {  // no default: a code without a wire name does not build
    case NotFound: return "not_found";
    case Forbidden: return "forbidden";
    case Capacity: return "capacity";
    case AlreadyExists: return "already_exists";
    case Invalid: return "invalid";
    case Failed: return "failed";
    }
    return "failed";
}

// The code whose wire name is exactly `name`.
constexpr std::optional<RootHelperFailureCode> failure_code_from_wire_name(
    std::string_view name) noexcept {
    using enum RootHelperFailureCode;
    for (auto code : {NotFound, Forbidden, Capacity, AlreadyExists, Invalid, Failed}) {
        if (wire_name(code) == name) return code;
    }
    return std::nullopt;
}

}  // namespace quorvane::root_helper
