#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/payloads/control_enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::payloads {

// The state of a package job; a job is active while queued or running.
enum class PackageJobStatus { Queued, Running, Succeeded, Failed };

struct PackagesQueryPayload {
    PackagesQueryKind kind{};
    std::optional<std::string> query;  // the search text, only with `search`
    std::uint64_t limit = 0;
};

// One package. Its absent optional members are left out when written, not written as null.
struct PackageRecordPayload {
    std::string name;
    std::string architecture;
    std::optional<std::string> installed_version;
    std::optional<std::string> candidate_version;
    std::optional<std::string> repository;
    std::optional<std::string> summary;
    bool security_update = false;
};

struct PackagesListingPayload {
    std::string manager;
    PackagesQueryKind kind{};
    std::vector<PackageRecordPayload> packages;
    bool truncated = false;
};

struct PackageActionPayload {
    PackageActionKind action{};
    std::optional<std::string> package;
};

// The answer of the prepare step; `package` is left out when the action has none.
struct PackageActionPreparedPayload {
    base::Uuid confirmation_id;
    PackageActionKind action{};
    std::optional<std::string> package;
    base::DateTime expires_at;
};

struct PackageActionConfirmPayload {
    base::Uuid confirmation_id;
};

struct PackageActionStartedPayload {
    base::Uuid job_id;
};

struct PackageJobQueryPayload {
    base::Uuid job_id;
};

// Both the stored job and the answer of "packages.job"; the three optional members are left out
// when absent.
struct PackageJobPayload {
    base::Uuid job_id;
    PackageActionKind action{};
    std::optional<std::string> package;
    PackageJobStatus status = PackageJobStatus::Queued;
    base::DateTime started_at;  // when the confirmation created the job
    std::optional<base::DateTime> finished_at;
    std::optional<std::string> output;
};

// The root helper's answer to one package action.
struct PackageExecutionPayload {
    bool succeeded = false;
    std::string output;
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Enum<payloads::PackageJobStatus> {
    using E = payloads::PackageJobStatus;
    static constexpr auto values = std::to_array<EnumName<E>>({{E::Queued, "queued"},
                                                               {E::Running, "running"},
                                                               {E::Succeeded, "succeeded"},
                                                               {E::Failed, "failed"}});
};

template <>
struct Record<payloads::PackagesQueryPayload> {
    using T = payloads::PackagesQueryPayload;
    static constexpr std::string_view name = "PackagesQueryPayload";
    static constexpr auto fields =
        std::make_tuple(field("kind", &T::kind), optional_field("query", &T::query, Absent::Omit),
                        field("limit", &T::limit));
};

template <>
struct Record<payloads::PackageRecordPayload> {
    using T = payloads::PackageRecordPayload;
    static constexpr std::string_view name = "PackageRecordPayload";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("architecture", &T::architecture),
                        optional_field("installed_version", &T::installed_version, Absent::Omit),
                        optional_field("candidate_version", &T::candidate_version, Absent::Omit),
                        optional_field("repository", &T::repository, Absent::Omit),
                        optional_field("summary", &T::summary, Absent::Omit),
                        field("security_update", &T::security_update));
};

template <>
struct Record<payloads::PackagesListingPayload> {
    using T = payloads::PackagesListingPayload;
    static constexpr std::string_view name = "PackagesListingPayload";
    static constexpr auto fields =
        std::make_tuple(field("manager", &T::manager), field("kind", &T::kind),
                        field("packages", &T::packages), field("truncated", &T::truncated));
};

template <>
struct Record<payloads::PackageActionPayload> {
    using T = payloads::PackageActionPayload;
    static constexpr std::string_view name = "PackageActionPayload";
    static constexpr auto fields =
        std::make_tuple(field("action", &T::action), field("package", &T::package));
};

template <>
struct Record<payloads::PackageActionPreparedPayload> {
    using T = payloads::PackageActionPreparedPayload;
    static constexpr std::string_view name = "PackageActionPreparedPayload";
    static constexpr auto fields = std::make_tuple(
        field("confirmation_id", &T::confirmation_id), field("action", &T::action),
        optional_field("package", &T::package, Absent::Omit), field("expires_at", &T::expires_at));
};

template <>
struct Record<payloads::PackageActionConfirmPayload> {
    using T = payloads::PackageActionConfirmPayload;
    static constexpr std::string_view name = "PackageActionConfirmPayload";
    static constexpr auto fields = std::make_tuple(field("confirmation_id", &T::confirmation_id));
};

template <>
struct Record<payloads::PackageActionStartedPayload> {
    using T = payloads::PackageActionStartedPayload;
    static constexpr std::string_view name = "PackageActionStartedPayload";
    static constexpr auto fields = std::make_tuple(field("job_id", &T::job_id));
};

template <>
struct Record<payloads::PackageJobQueryPayload> {
    using T = payloads::PackageJobQueryPayload;
    static constexpr std::string_view name = "PackageJobQueryPayload";
    static constexpr auto fields = std::make_tuple(field("job_id", &T::job_id));
};

template <>
struct Record<payloads::PackageJobPayload> {
    using T = payloads::PackageJobPayload;
    static constexpr std::string_view name = "PackageJobPayload";
    static constexpr auto fields =
        std::make_tuple(field("job_id", &T::job_id), field("action", &T::action),
                        optional_field("package", &T::package, Absent::Omit),
                        field("status", &T::status), field("started_at", &T::started_at),
                        optional_field("finished_at", &T::finished_at, Absent::Omit),
                        optional_field("output", &T::output, Absent::Omit));
};

template <>
struct Record<payloads::PackageExecutionPayload> {
    using T = payloads::PackageExecutionPayload;
    static constexpr std::string_view name = "PackageExecutionPayload";
    static constexpr auto fields =
        std::make_tuple(field("succeeded", &T::succeeded), field("output", &T::output));
};

}  // namespace quorvane::json
