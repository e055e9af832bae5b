#pragma once

// The one message the helper sends back on a connection: the result of the operation, or
// `failure` with a code and nothing else. A JSON object tagged by "result"; the alternatives are
// in index order, which is also the order the decoder lists the tags in.

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"
#include "core/payloads/accounts.hpp"
#include "core/payloads/containers.hpp"
#include "core/payloads/desktop.hpp"
#include "core/payloads/files.hpp"
#include "core/payloads/logs.hpp"
#include "core/payloads/network.hpp"
#include "core/payloads/packages.hpp"
#include "core/payloads/processes.hpp"
#include "core/payloads/schedules.hpp"
#include "core/payloads/services.hpp"
#include "core/payloads/storage.hpp"
#include "core/payloads/terminal.hpp"
#include "core/payloads/users.hpp"
#include "core/root_helper/root_helper_failure_code.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::root_helper {

namespace response {

struct UserResolved {
    payloads::UserResolvedPayload user;
};
struct Opened {
    base::Uuid session_id;
};
struct Accepted {};
struct Output {
    payloads::TerminalOutputPayload output;
};
struct Resized {};
struct Closed {};
struct FileListing {
    payloads::FilesListingPayload listing;
};
struct FileChunk {
    payloads::FilesChunkPayload chunk;
};
struct FileWriteStarted {
    base::Uuid upload_id;
};
struct FileWriteAccepted {
    std::uint64_t next_offset = 0;
};
struct FileWriteFinished {
    payloads::FilesWriteFinishedPayload file;
};
struct FilePath {
    std::string path;
};
struct ServiceControlled {
    payloads::ServiceControlledPayload payload;
};
struct LogsListing {
    payloads::LogsListingPayload payload;
};
struct PackagesListing {
    payloads::PackagesListingPayload payload;
};
struct PackageExecution {
    payloads::PackageExecutionPayload payload;
};
struct ProcessesListing {
    payloads::ProcessesListingPayload payload;
};
struct StorageListing {
    payloads::StorageListingPayload payload;
};
struct NetworkListing {
    payloads::NetworkListingPayload payload;
};
struct NetworkControlled {
    payloads::NetworkControlledPayload payload;
};
struct AccountsListing {
    payloads::AccountsListingPayload payload;
};
struct AuthorizedKeys {
    payloads::AuthorizedKeysPayload payload;
};
struct AccountControlled {
    payloads::AccountControlledPayload payload;
};
struct SchedulesListing {
    payloads::SchedulesListingPayload payload;
};
struct ScheduleControlled {
    payloads::ScheduleControlledPayload payload;
};
struct ContainersListing {
    payloads::ContainersListingPayload payload;
};
struct ProcessControlled {
    payloads::ProcessControlledPayload payload;
};
struct DesktopStarted {
    payloads::DesktopStartedPayload payload;
};
struct DesktopStatus {
    payloads::DesktopStatusPayload payload;
};
struct DesktopStopped {
    payloads::DesktopStoppedPayload payload;
};
// The only form in which an error crosses the socket.
struct Failure {
    RootHelperFailureCode code = RootHelperFailureCode::Failed;
};

}  // namespace response

using RootHelperResponse =
    std::variant<response::UserResolved, response::Opened, response::Accepted, response::Output,
                 response::Resized, response::Closed, response::FileListing, response::FileChunk,
                 response::FileWriteStarted, response::FileWriteAccepted,
                 response::FileWriteFinished, response::FilePath, response::ServiceControlled,
                 response::LogsListing, response::PackagesListing, response::PackageExecution,
                 response::ProcessesListing, response::StorageListing, response::NetworkListing,
                 response::NetworkControlled, response::AccountsListing, response::AuthorizedKeys,
                 response::AccountControlled, response::SchedulesListing,
                 response::ScheduleControlled, response::ContainersListing,
                 response::ProcessControlled, response::DesktopStarted, response::DesktopStatus,
                 response::DesktopStopped, response::Failure>;

inline RootHelperResponse failure(RootHelperFailureCode code) {
    return response::Failure{code};
}

// The response's wire tag, e.g. "file_listing".
std::string_view result_tag(const RootHelperResponse& response) noexcept;

// The compact frame body. It cannot fail for any value the executor produces.
std::string encode_response(const RootHelperResponse& response);

// The response of one received frame body, or the decoder's error, whose message is what the
// daemon's `Decode` error shows.
json::ReadResult<RootHelperResponse> decode_response(std::string_view body);

}  // namespace quorvane::root_helper

// The wire forms: one declaration per alternative, used by the reader and the writer. The
// records' names are the variant names that the decoder's length messages show.
namespace quorvane::json {

template <>
struct Enum<root_helper::RootHelperFailureCode> {
    using C = root_helper::RootHelperFailureCode;
    static constexpr auto values = std::to_array<EnumName<C>>({
        {C::NotFound, root_helper::wire_name(C::NotFound)},
        {C::Forbidden, root_helper::wire_name(C::Forbidden)},
        {C::Capacity, root_helper::wire_name(C::Capacity)},
        {C::AlreadyExists, root_helper::wire_name(C::AlreadyExists)},
        {C::Invalid, root_helper::wire_name(C::Invalid)},
        {C::Failed, root_helper::wire_name(C::Failed)},
    });
};

template <>
struct Record<root_helper::response::UserResolved> {
    using T = root_helper::response::UserResolved;
    static constexpr std::string_view name = "UserResolved";
    static constexpr std::string_view tag = "user_resolved";
    static constexpr auto fields = std::make_tuple(field("user", &T::user));
};
template <>
struct Record<root_helper::response::Opened> {
    using T = root_helper::response::Opened;
    static constexpr std::string_view name = "Opened";
    static constexpr std::string_view tag = "opened";
    static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id));
};
template <>
struct Record<root_helper::response::Accepted> {
    static constexpr std::string_view name = "Accepted";
    static constexpr std::string_view tag = "accepted";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::response::Output> {
    using T = root_helper::response::Output;
    static constexpr std::string_view name = "Output";
    static constexpr std::string_view tag = "output";
    static constexpr auto fields = std::make_tuple(field("output", &T::output));
};
template <>
struct Record<root_helper::response::Resized> {
    static constexpr std::string_view name = "Resized";
    static constexpr std::string_view tag = "resized";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::response::Closed> {
    static constexpr std::string_view name = "Closed";
    static constexpr std::string_view tag = "closed";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::response::FileListing> {
    using T = root_helper::response::FileListing;
    static constexpr std::string_view name = "FileListing";
    static constexpr std::string_view tag = "file_listing";
    static constexpr auto fields = std::make_tuple(field("listing", &T::listing));
};
template <>
struct Record<root_helper::response::FileChunk> {
    using T = root_helper::response::FileChunk;
    static constexpr std::string_view name = "FileChunk";
    static constexpr std::string_view tag = "file_chunk";
    static constexpr auto fields = std::make_tuple(field("chunk", &T::chunk));
};
template <>
struct Record<root_helper::response::FileWriteStarted> {
    using T = root_helper::response::FileWriteStarted;
    static constexpr std::string_view name = "FileWriteStarted";
    static constexpr std::string_view tag = "file_write_started";
    static constexpr auto fields = std::make_tuple(field("upload_id", &T::upload_id));
};
template <>
struct Record<root_helper::response::FileWriteAccepted> {
    using T = root_helper::response::FileWriteAccepted;
    static constexpr std::string_view name = "FileWriteAccepted";
    static constexpr std::string_view tag = "file_write_accepted";
    static constexpr auto fields = std::make_tuple(field("next_offset", &T::next_offset));
};
template <>
struct Record<root_helper::response::FileWriteFinished> {
    using T = root_helper::response::FileWriteFinished;
    static constexpr std::string_view name = "FileWriteFinished";
    static constexpr std::string_view tag = "file_write_finished";
    static constexpr auto fields = std::make_tuple(field("file", &T::file));
};
template <>
struct Record<root_helper::response::FilePath> {
    using T = root_helper::response::FilePath;
    static constexpr std::string_view name = "FilePath";
    static constexpr std::string_view tag = "file_path";
    static constexpr auto fields = std::make_tuple(field("path", &T::path));
};

// The 19 variants whose one field is `payload`.
template <class T>
struct RootHelperPayloadRecord {
    static constexpr auto fields = std::make_tuple(field("payload", &T::payload));
};
template <>
struct Record<root_helper::response::ServiceControlled>
    : RootHelperPayloadRecord<root_helper::response::ServiceControlled> {
    static constexpr std::string_view name = "ServiceControlled";
    static constexpr std::string_view tag = "service_controlled";
};
template <>
struct Record<root_helper::response::LogsListing>
    : RootHelperPayloadRecord<root_helper::response::LogsListing> {
    static constexpr std::string_view name = "LogsListing";
    static constexpr std::string_view tag = "logs_listing";
};
template <>
struct Record<root_helper::response::PackagesListing>
    : RootHelperPayloadRecord<root_helper::response::PackagesListing> {
    static constexpr std::string_view name = "PackagesListing";
    static constexpr std::string_view tag = "packages_listing";
};
template <>
struct Record<root_helper::response::PackageExecution>
    : RootHelperPayloadRecord<root_helper::response::PackageExecution> {
    static constexpr std::string_view name = "PackageExecution";
    static constexpr std::string_view tag = "package_execution";
};
template <>
struct Record<root_helper::response::ProcessesListing>
    : RootHelperPayloadRecord<root_helper::response::ProcessesListing> {
    static constexpr std::string_view name = "ProcessesListing";
    static constexpr std::string_view tag = "processes_listing";
};
template <>
struct Record<root_helper::response::StorageListing>
    : RootHelperPayloadRecord<root_helper::response::StorageListing> {
    static constexpr std::string_view name = "StorageListing";
    static constexpr std::string_view tag = "storage_listing";
};
template <>
struct Record<root_helper::response::NetworkListing>
    : RootHelperPayloadRecord<root_helper::response::NetworkListing> {
    static constexpr std::string_view name = "NetworkListing";
    static constexpr std::string_view tag = "network_listing";
};
template <>
struct Record<root_helper::response::NetworkControlled>
    : RootHelperPayloadRecord<root_helper::response::NetworkControlled> {
    static constexpr std::string_view name = "NetworkControlled";
    static constexpr std::string_view tag = "network_controlled";
};
template <>
struct Record<root_helper::response::AccountsListing>
    : RootHelperPayloadRecord<root_helper::response::AccountsListing> {
    static constexpr std::string_view name = "AccountsListing";
    static constexpr std::string_view tag = "accounts_listing";
};
template <>
struct Record<root_helper::response::AuthorizedKeys>
    : RootHelperPayloadRecord<root_helper::response::AuthorizedKeys> {
    static constexpr std::string_view name = "AuthorizedKeys";
    static constexpr std::string_view tag = "authorized_keys";
};
template <>
struct Record<root_helper::response::AccountControlled>
    : RootHelperPayloadRecord<root_helper::response::AccountControlled> {
    static constexpr std::string_view name = "AccountControlled";
    static constexpr std::string_view tag = "account_controlled";
};
template <>
struct Record<root_helper::response::SchedulesListing>
    : RootHelperPayloadRecord<root_helper::response::SchedulesListing> {
    static constexpr std::string_view name = "SchedulesListing";
    static constexpr std::string_view tag = "schedules_listing";
};
template <>
struct Record<root_helper::response::ScheduleControlled>
    : RootHelperPayloadRecord<root_helper::response::ScheduleControlled> {
    static constexpr std::string_view name = "ScheduleControlled";
    static constexpr std::string_view tag = "schedule_controlled";
};
template <>
struct Record<root_helper::response::ContainersListing>
    : RootHelperPayloadRecord<root_helper::response::ContainersListing> {
    static constexpr std::string_view name = "ContainersListing";
    static constexpr std::string_view tag = "containers_listing";
};
template <>
struct Record<root_helper::response::ProcessControlled>
    : RootHelperPayloadRecord<root_helper::response::ProcessControlled> {
    static constexpr std::string_view name = "ProcessControlled";
    static constexpr std::string_view tag = "process_controlled";
};
template <>
struct Record<root_helper::response::DesktopStarted>
    : RootHelperPayloadRecord<root_helper::response::DesktopStarted> {
    static constexpr std::string_view name = "DesktopStarted";
    static constexpr std::string_view tag = "desktop_started";
};
template <>
struct Record<root_helper::response::DesktopStatus>
    : RootHelperPayloadRecord<root_helper::response::DesktopStatus> {
    static constexpr std::string_view name = "DesktopStatus";
    static constexpr std::string_view tag = "desktop_status";
};
template <>
struct Record<root_helper::response::DesktopStopped>
    : RootHelperPayloadRecord<root_helper::response::DesktopStopped> {
    static constexpr std::string_view name = "DesktopStopped";
    static constexpr std::string_view tag = "desktop_stopped";
};
template <>
struct Record<root_helper::response::Failure> {
    using T = root_helper::response::Failure;
    static constexpr std::string_view name = "Failure";
    static constexpr std::string_view tag = "failure";
    static constexpr auto fields = std::make_tuple(field("code", &T::code));
};

template <>
struct Variant<root_helper::RootHelperResponse> {
    static constexpr std::string_view name = "RootHelperResponse";
    static constexpr std::string_view tag = "result";
};

}  // namespace quorvane::json
