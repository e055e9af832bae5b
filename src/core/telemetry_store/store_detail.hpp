#pragma once

#include "core/payloads/health_records.hpp"
#include "core/telemetry_store/telemetry_store_error.hpp"

#include <SQLiteCpp/Database.h>

#include <exception>
#include <filesystem>
#include <string>

namespace SQLite {
class Statement;
}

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

// A connection that holds the database alone for as long as it lives (an exclusive lock, and
// the write-ahead journal's index in its own memory instead of the shared `-shm` file beside the
// database): other connections wait for it. It needs no new space to read: the first
// connection to the shared index grows that file anew, which a full file system refuses.
Result<SQLite::Database> open_alone(const std::filesystem::path& path);

// Binds the 16 parameters of the insert statement to one sample: unsigned counts above the
// largest stored integer are stored as that, an absent access-control text as NULL. Throws as
// SQLiteCpp does.
void bind_sample(SQLite::Statement& insert, const payloads::HealthSamplePayload& sample);

}  // namespace quorvane::telemetry_store::detail
