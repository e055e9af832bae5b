#pragma once

#include "core/base/error.hpp"

namespace quorvane::services {

// The error of the service operations. Only `Io` carries a cause (the operating-system error);
// no operation produces `NotPermitted`.
enum class ServiceErrorKind {
    InvalidName,
    NotFound,
    NotPermitted,
    OperationFailed,
    InvalidData,
    TooMuchData,
    Io,
};

constexpr ErrorInfo describe(ServiceErrorKind kind) noexcept {
    using enum ServiceErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InvalidName: return {"InvalidName", "service name is invalid"};
    case NotFound: return {"NotFound", "service was not found"};
    case NotPermitted: return {"NotPermitted", "systemd operation is not permitted"};
    case OperationFailed: return {"OperationFailed", "systemd operation failed"};
    case InvalidData: return {"InvalidData", "systemd returned invalid data"};
    case TooMuchData: return {"TooMuchData", "systemd returned too much data"};
    case Io: return {"Io", "systemd I/O failed", true};
    }
    return {"Unknown", "unknown service error"};
}

using ServiceError = Error<ServiceErrorKind>;
template <class T>
using Result = boost::system::result<T, ServiceError>;

}  // namespace quorvane::services
