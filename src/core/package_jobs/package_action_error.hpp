#pragma once

#include "core/base/error.hpp"

namespace quorvane::package_jobs {

// The error of preparing, confirming and querying package jobs.
enum class PackageActionErrorKind {
    InvalidAction,
    Busy,
    JobNotFound,
    ConfirmationExpired,
    StateUnavailable,
};

constexpr ErrorInfo describe(PackageActionErrorKind kind) noexcept {
    using enum PackageActionErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InvalidAction: return {"InvalidAction", "package action is invalid"};
    case Busy: return {"Busy", "another package action is already running"};
    case JobNotFound: return {"JobNotFound", "package job was not found"};
    case ConfirmationExpired:
        return {"ConfirmationExpired", "package action confirmation is missing or expired"};
    case StateUnavailable: return {"StateUnavailable", "package job state is unavailable"};
    }
    return {"Unknown", "unknown package action error"};
}

using PackageActionError = Error<PackageActionErrorKind>;
template <class T>
using Result = boost::system::result<T, PackageActionError>;

}  // namespace quorvane::package_jobs
