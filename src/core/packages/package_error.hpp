#pragma once

#include "core/base/error.hpp"

namespace quorvane::packages {

// The error of the package queries and actions that run in the root helper. Only the failure
// code each kind becomes leaves the helper.
enum class PackageErrorKind {
    InvalidRequest,
    NotSupported,
    CommandFailed,
    InvalidOutput,
    OutputTooLarge,
    Io,
};

constexpr ErrorInfo describe(PackageErrorKind kind) noexcept {
    using enum PackageErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InvalidRequest: return {"InvalidRequest", "package request is invalid"};
    case NotSupported: return {"NotSupported", "package manager is not supported"};
    case CommandFailed: return {"CommandFailed", "package tool failed", true};
    case InvalidOutput: return {"InvalidOutput", "package tool returned invalid output"};
    case OutputTooLarge: return {"OutputTooLarge", "package tool returned too much output"};
    case Io: return {"Io", "package tool I/O failed", true};
    }
    return {"Unknown", "unknown package error"};
}

using PackageError = Error<PackageErrorKind>;
template <class T>
using Result = boost::system::result<T, PackageError>;

}  // namespace quorvane::packages
