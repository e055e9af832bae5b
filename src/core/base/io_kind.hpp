#pragma once

#include <cerrno>
#include <optional>
#include <system_error>

namespace quorvane::base {

// The kinds of operating-system error that choose an answer: a missing entry, a refused access,
// an existing entry; everything else is Other. A write to a read-only file system is a refused
// access too: under the service's unit whole trees are read-only, and that does not pass.
enum class IoKind { NotFound, PermissionDenied, AlreadyExists, Other };

// The kind of an error number, whether it came from the system or was made by the program with
// one of the portable conditions.
inline IoKind io_kind_of(std::error_code code) noexcept {
    if (code.category() != std::system_category() && code.category() != std::generic_category()) {
        return IoKind::Other;
    }
    switch (code.value()) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    default: return IoKind::Other;
    }
}

inline IoKind io_kind_of(const std::optional<std::error_code>& code) noexcept {
    return code ? io_kind_of(*code) : IoKind::Other;
}

}  // namespace quorvane::base
