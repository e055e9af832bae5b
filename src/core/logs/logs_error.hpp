#pragma once

#include "core/base/error.hpp"

namespace quorvane::logs {

// The error of the journal queries. Only the failure code of a kind leaves the helper; the texts
// serve the helper's own tests. Only `Io` carries a cause.
enum class LogsErrorKind {
    InvalidQuery,
    CommandFailed,
    InvalidData,
    TooMuchData,
    Io,
};

constexpr ErrorInfo describe(LogsErrorKind kind) noexcept {
    using enum LogsErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InvalidQuery: return {"InvalidQuery", "journal query is invalid"};
    case CommandFailed: return {"CommandFailed", "journalctl failed"};
    case InvalidData: return {"InvalidData", "journalctl returned invalid data"};
    case TooMuchData: return {"TooMuchData", "journalctl returned too much data"};
    case Io: return {"Io", "journalctl I/O failed", true};
    }
    return {"Unknown", "unknown journal error"};
}

using LogsError = Error<LogsErrorKind>;
template <class T>
using Result = boost::system::result<T, LogsError>;

}  // namespace quorvane::logs
