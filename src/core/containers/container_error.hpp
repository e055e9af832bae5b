#pragma once

#include "core/base/error.hpp"

namespace quorvane::containers {

// The error of the container inventory. Only its kind ever leaves the process: the root helper
// turns it into a failure code and the per-user worker into "failed"; the texts are for the
// agent's own diagnostics.
enum class ContainerErrorKind {
    NoEngine,
    CommandFailed,
    InvalidOutput,
    OutputTooLarge,
    Validation,
    Io,
};

constexpr ErrorInfo describe(ContainerErrorKind kind) noexcept {
    using enum ContainerErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case NoEngine: return {"NoEngine", "no container engine found"};
    case CommandFailed: return {"CommandFailed", "container engine command failed"};
    case InvalidOutput: return {"InvalidOutput", "container engine output is invalid"};
    case OutputTooLarge: return {"OutputTooLarge", "container engine output is too large"};
    case Validation: return {"Validation", "container listing is invalid", true};
    case Io: return {"Io", "container engine could not be run", true};
    }
    return {"Unknown", "unknown container error"};
}

using ContainerError = Error<ContainerErrorKind>;
template <class T>
using Result = boost::system::result<T, ContainerError>;

}  // namespace quorvane::containers
