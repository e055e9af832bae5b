#pragma once

#include "core/telemetry_store/telemetry_store_error.hpp"

#include <exception>
#include <string>

// Helpers shared by the store's source files; not part of its interface.
namespace quorvane::telemetry_store::detail {

inline TelemetryStoreError database_error(std::string text) {
    return TelemetryStoreError{TelemetryStoreErrorKind::Database, Cause::text(std::move(text))};
}

// SQLiteCpp reports every failure of the library as an exception; here it becomes a value.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        return database_error(e.what());
    }
}

}  // namespace quorvane::telemetry_store::detail
