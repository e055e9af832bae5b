#pragma once

#include "core/base/error.hpp"

namespace quorvane::terminal {

// The error of the terminal sessions. `Pty` holds the pseudo-terminal layer's top-level message;
// `Io` and `ReaderStart` hold an operating-system error.
enum class TerminalErrorKind {
    NotFound,
    OtherCredential,
    Capacity,
    InvalidExecutionUser,
    Pty,
    Io,
    ReaderStart,
    InternalState,
};

constexpr ErrorInfo describe(TerminalErrorKind kind) noexcept {
    using enum TerminalErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case NotFound: return {"NotFound", "terminal session was not found"};
    case OtherCredential:
        return {"OtherCredential", "terminal session belongs to another credential"};
    case Capacity: return {"Capacity", "terminal session limit reached"};
    case InvalidExecutionUser:
        return {"InvalidExecutionUser", "terminal execution user is invalid"};
    case Pty: return {"Pty", "pseudo-terminal failed", true};
    case Io: return {"Io", "terminal I/O failed", true};
    case ReaderStart: return {"ReaderStart", "terminal reader could not start", true};
    case InternalState: return {"InternalState", "internal terminal state failed"};
    }
    return {"Unknown", "unknown terminal error"};
}

using TerminalError = Error<TerminalErrorKind>;
template <class T>
using Result = boost::system::result<T, TerminalError>;

}  // namespace quorvane::terminal
