#pragma once

#include "core/base/error.hpp"

namespace quorvane::health {

// Errors of taking a health sample.
enum class HealthErrorKind { Read, Invalid };

constexpr ErrorInfo describe(HealthErrorKind kind) noexcept {
    using enum HealthErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Read: return {"Read", "health data could not be read", true};
    case Invalid: return {"Invalid", "health data is invalid"};
    }
    return {"Unknown", "unknown health error"};
}

using HealthError = Error<HealthErrorKind>;
template <class T>
using Result = boost::system::result<T, HealthError>;

}  // namespace quorvane::health
