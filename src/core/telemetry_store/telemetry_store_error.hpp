#pragma once

#include "core/base/error.hpp"

namespace quorvane::telemetry_store {

// Errors of the telemetry database.
enum class TelemetryStoreErrorKind { Directory, Database };

constexpr ErrorInfo describe(TelemetryStoreErrorKind kind) noexcept {
    using enum TelemetryStoreErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Directory: return {"Directory", "telemetry directory failed", true};
    case Database: return {"Database", "telemetry database failed", true};
    }
    return {"Unknown", "unknown telemetry store error"};
}

using TelemetryStoreError = Error<TelemetryStoreErrorKind>;
template <class T>
using Result = boost::system::result<T, TelemetryStoreError>;

}  // namespace quorvane::telemetry_store
