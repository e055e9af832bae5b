#pragma once

#include "core/base/error.hpp"

namespace quorvane::desktop_session {

// The error of the desktop operations. Only its failure code crosses the root helper's socket;
// the texts (the host's own error text included) stay in the helper. `User` wraps the
// resolution's error, `Io` the system's, `Validation` the refused field, `Json` the codec's,
// `HostFailed` the host's text and `Unsupported` its reason word ("no_graphical_session" or
// "desktop_backend_not_implemented").
enum class DesktopErrorKind {
    User,
    Io,
    Validation,
    Json,
    HostProtocol,
    HostFailed,
    Unsupported,
    NotFound,
};

constexpr ErrorInfo describe(DesktopErrorKind kind) noexcept {
    using enum DesktopErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case User: return {"User", "desktop execution user could not be resolved", true};
    case Io: return {"Io", "desktop session I/O failed", true};
    case Validation: return {"Validation", "desktop payload is invalid", true};
    case Json: return {"Json", "desktop host message could not be encoded or decoded", true};
    case HostProtocol: return {"HostProtocol", "desktop host broke its protocol", true};
    case HostFailed: return {"HostFailed", "desktop host failed", true};
    case Unsupported: return {"Unsupported", "desktop session is not supported", true};
    case NotFound: return {"NotFound", "desktop session was not found"};
    }
    return {"Unknown", "unknown desktop error"};
}

using DesktopError = Error<DesktopErrorKind>;
template <class T>
using Result = boost::system::result<T, DesktopError>;

}  // namespace quorvane::desktop_session
