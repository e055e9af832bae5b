#pragma once

#include "core/base/error.hpp"

namespace quorvane::network {

// The error of the network listing and of every network change. Only the kind decides the
// failure code the root helper answers with; the texts carried stay inside the helper.
enum class NetworkErrorKind {
    Validation,        // the request rule or the listing rule refused (carries its message)
    MissingParameter,  // a member the action needs is absent
    CommandFailed,     // a tool ended with a failing status or ran past its time limit
    OutputTooLarge,    // a query printed more than its cap
    InvalidJson,       // an `ip -j` output is not the expected records (carries the reader's error)
    Io,                // a tool could not be started or waited for
};

constexpr ErrorInfo describe(NetworkErrorKind kind) noexcept {
    using enum NetworkErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Validation: return {"Validation", "network payload is invalid", true};
    case MissingParameter: return {"MissingParameter", "network action parameter is missing"};
    case CommandFailed: return {"CommandFailed", "network command failed", true};
    case OutputTooLarge: return {"OutputTooLarge", "network command output is too large"};
    case InvalidJson: return {"InvalidJson", "network command printed invalid JSON", true};
    case Io: return {"Io", "network command could not run", true};
    }
    return {"Unknown", "unknown network error"};
}

using NetworkError = Error<NetworkErrorKind>;
template <class T = void>
using Result = boost::system::result<T, NetworkError>;

}  // namespace quorvane::network
