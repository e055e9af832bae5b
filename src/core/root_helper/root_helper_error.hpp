#pragma once

#include "core/base/error.hpp"
#include "core/root_helper/root_helper_failure_code.hpp"

namespace quorvane::root_helper {

// The error of the daemon-side client and of the helper's start-up and accept loop. Kinds 5 to 9
// name terminal sessions and file entries whatever operation produced their failure code.
enum class RootHelperErrorKind {
    Unavailable,
    Io,
    Encode,
    Decode,
    FrameTooLarge,
    NotFound,
    Forbidden,
    Capacity,
    AlreadyExists,
    InvalidOperation,
    Failed,
    UnsupportedPlatform,
    RequiresRoot,
    MissingActivatedSocket,
    IdentityLookup,
};

constexpr ErrorInfo describe(RootHelperErrorKind kind) noexcept {
    using enum RootHelperErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Unavailable: return {"Unavailable", "root helper is unavailable", true};
    case Io: return {"Io", "root helper I/O failed", true};
    case Encode: return {"Encode", "root helper request could not be encoded", true};
    case Decode: return {"Decode", "root helper response could not be decoded", true};
    case FrameTooLarge: return {"FrameTooLarge", "root helper frame is invalid"};
    case NotFound: return {"NotFound", "root terminal session was not found"};
    case Forbidden: return {"Forbidden", "root terminal session belongs to another credential"};
    case Capacity: return {"Capacity", "root terminal session limit reached"};
    case AlreadyExists: return {"AlreadyExists", "file entry already exists"};
    case InvalidOperation: return {"InvalidOperation", "file operation is invalid"};
    case Failed: return {"Failed", "root helper operation failed"};
    case UnsupportedPlatform: return {"UnsupportedPlatform", "root helper requires Linux"};
    case RequiresRoot: return {"RequiresRoot", "root helper must run as root"};
    case MissingActivatedSocket:
        return {"MissingActivatedSocket",
                "root helper requires its systemd-activated local socket"};
    case IdentityLookup: return {"IdentityLookup", "quorvane-agent account could not be resolved"};
    }
    return {"Unknown", "unknown root helper error"};
}

using RootHelperError = Error<RootHelperErrorKind>;
template <class T>
using Result = boost::system::result<T, RootHelperError>;

// The daemon's kind for a `failure` answer: code index k becomes kind 5 + k.
constexpr RootHelperErrorKind error_kind_for(RootHelperFailureCode code) noexcept {
    using enum RootHelperFailureCode;
    switch (code) {  // no default: a code without a kind does not build
    case NotFound: return RootHelperErrorKind::NotFound;
    case Forbidden: return RootHelperErrorKind::Forbidden;
    case Capacity: return RootHelperErrorKind::Capacity;
    case AlreadyExists: return RootHelperErrorKind::AlreadyExists;
    case Invalid: return RootHelperErrorKind::InvalidOperation;
    case Failed: return RootHelperErrorKind::Failed;
    }
    return RootHelperErrorKind::Failed;
}

}  // namespace quorvane::root_helper
