#pragma once

#include "core/base/error.hpp"

namespace quorvane::processes {

// The error of the process listing and of signalling one process. Only `Io` carries a cause
// (the operating-system or command error); none of the texts leaves the root helper.
enum class ProcessErrorKind {
    InvalidRequest,
    NotFound,
    IdentityMismatch,
    PermissionDenied,
    CommandFailed,
    InvalidOutput,
    OutputTooLarge,
    Io,
};

constexpr ErrorInfo describe(ProcessErrorKind kind) noexcept {
    using enum ProcessErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InvalidRequest: return {"InvalidRequest", "process identity is invalid"};
    case NotFound: return {"NotFound", "process was not found"};
    case IdentityMismatch: return {"IdentityMismatch", "process identity has changed"};
    case PermissionDenied: return {"PermissionDenied", "process may not be inspected"};
    case CommandFailed: return {"CommandFailed", "process command failed"};
    case InvalidOutput: return {"InvalidOutput", "process listing is invalid"};
    case OutputTooLarge: return {"OutputTooLarge", "process listing output is too large"};
    case Io: return {"Io", "process I/O failed", true};
    }
    return {"Unknown", "unknown process error"};
}

using ProcessError = Error<ProcessErrorKind>;
template <class T>
using Result = boost::system::result<T, ProcessError>;

}  // namespace quorvane::processes
