#pragma once

#include "core/base/error.hpp"

namespace quorvane::user_worker {

// The error of the per-user worker path: the worker process, the root helper's client of it and
// the resolution of an execution user that comes before both. `Io` holds the system error and
// `Json` the codec's error.
enum class UserWorkerErrorKind {
    InvalidUsername,
    NotFound,
    InvalidAccount,
    NotLoginUser,
    MessageTooLarge,
    WorkerFailed,
    WorkerMustBeUnprivileged,
    Io,
    Json,
};

constexpr ErrorInfo describe(UserWorkerErrorKind kind) noexcept {
    using enum UserWorkerErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InvalidUsername: return {"InvalidUsername", "execution username is invalid"};
    case NotFound: return {"NotFound", "execution user was not found"};
    case InvalidAccount: return {"InvalidAccount", "execution account is invalid"};
    case NotLoginUser:
        return {"NotLoginUser", "execution account is not an interactive login user"};
    case MessageTooLarge: return {"MessageTooLarge", "user worker message is too large"};
    case WorkerFailed: return {"WorkerFailed", "user worker failed"};
    case WorkerMustBeUnprivileged:
        return {"WorkerMustBeUnprivileged", "user worker must be unprivileged"};
    case Io: return {"Io", "user context I/O failed", true};
    case Json: return {"Json", "user context serialization failed", true};
    }
    return {"Unknown", "unknown user worker error"};
}

using UserWorkerError = Error<UserWorkerErrorKind>;
template <class T>
using Result = boost::system::result<T, UserWorkerError>;

}  // namespace quorvane::user_worker
