#pragma once

#include "core/base/error.hpp"

namespace quorvane::identity {

// Errors of the device identity and of preparing the state directory for it.
enum class IdentityErrorKind {
    CreateDirectory,
    ReadMetadata,
    UnsafeStateDirectory,
    SetPermissions,
    UnsafeIdentityFile,
    Read,
    Create,
    Write,
    InvalidIdentity,
};

constexpr ErrorInfo describe(IdentityErrorKind kind) noexcept {
    using enum IdentityErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case CreateDirectory: return {"CreateDirectory", "failed to create state directory", true};
    case ReadMetadata: return {"ReadMetadata", "failed to read state metadata", true};
    case UnsafeStateDirectory:
        return {"UnsafeStateDirectory", "state directory is not a safe directory"};
    case SetPermissions: return {"SetPermissions", "failed to set state permissions", true};
    case UnsafeIdentityFile:
        return {"UnsafeIdentityFile", "identity file is not a safe bounded regular file"};
    case Read: return {"Read", "failed to read identity", true};
    case Create: return {"Create", "failed to create identity", true};
    case Write: return {"Write", "failed to write identity", true};
    case InvalidIdentity: return {"InvalidIdentity", "stored device identity is invalid", true};
    }
    return {"Unknown", "unknown identity error"};
}

using IdentityError = Error<IdentityErrorKind>;

}  // namespace quorvane::identity
