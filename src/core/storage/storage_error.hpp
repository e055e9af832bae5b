#pragma once

#include "core/base/error.hpp"

namespace quorvane::storage {

// The error of the storage listing. `Validation` carries the listing rule's message, `Json` the
// reader's, `Io` the command error; none of them leaves the root helper.
enum class StorageErrorKind {
    FindmntFailed,
    LsblkFailed,
    Json,
    Validation,
    FindmntOutputTooLarge,
    LsblkOutputTooLarge,
    Io,
};

constexpr ErrorInfo describe(StorageErrorKind kind) noexcept {
    using enum StorageErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case FindmntFailed: return {"FindmntFailed", "findmnt failed"};
    case LsblkFailed: return {"LsblkFailed", "lsblk failed"};
    case Json: return {"Json", "storage tool output is invalid", true};
    case Validation: return {"Validation", "storage listing is invalid", true};
    case FindmntOutputTooLarge: return {"FindmntOutputTooLarge", "findmnt output is too large"};
    case LsblkOutputTooLarge: return {"LsblkOutputTooLarge", "lsblk output is too large"};
    case Io: return {"Io", "storage tool I/O failed", true};
    }
    return {"Unknown", "unknown storage error"};
}

using StorageError = Error<StorageErrorKind>;
template <class T>
using Result = boost::system::result<T, StorageError>;

}  // namespace quorvane::storage
