#pragma once

// The one message the daemon sends on a helper connection: one of 33 operations with its
// arguments, a JSON object tagged by "operation". The alternatives are in operation index order,
// and each one's fields in the order the daemon writes them.

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"
#include "core/payloads/accounts.hpp"
#include "core/payloads/control_enums.hpp"
#include "core/payloads/desktop.hpp"
#include "core/payloads/logs.hpp"
#include "core/payloads/network.hpp"
#include "core/payloads/packages.hpp"
#include "core/payloads/schedules.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorvane::root_helper {

// Byte buffers travel as arrays of numbers 0..255, not as base64: the daemon has decoded them.
using Bytes = std::vector<std::uint8_t>;

namespace request {

// An absent `execution_user` runs the operation as root inside the helper.

struct ResolveUser {
    std::string username;
};
struct Open {
    base::Uuid owner;
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> execution_user;
};
struct Write {
    base::Uuid owner;
    base::Uuid session_id;
    Bytes data;
    std::optional<std::string> execution_user;
};
struct Read {
    base::Uuid owner;
    base::Uuid session_id;
    std::uint64_t cursor = 0;
    std::optional<std::string> execution_user;
};
struct Resize {
    base::Uuid owner;
    base::Uuid session_id;
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> execution_user;
};
struct Close {
    base::Uuid owner;
    base::Uuid session_id;
    std::optional<std::string> execution_user;
};
struct FileList {
    std::string path;
    std::optional<std::string> execution_user;
};
struct FileRead {
    std::string path;
    std::uint64_t offset = 0;
    std::optional<std::string> execution_user;
};
struct FileWriteStart {
    base::Uuid owner;
    std::string path;
    std::uint64_t expected_size = 0;
    bool overwrite = false;
    std::optional<std::string> execution_user;
};
struct FileWriteChunk {
    base::Uuid owner;
    base::Uuid upload_id;
    std::uint64_t offset = 0;
    Bytes data;
    std::optional<std::string> execution_user;
};
struct FileWriteFinish {
    base::Uuid owner;
    base::Uuid upload_id;
    std::optional<std::string> execution_user;
};
struct FileCreateDirectory {
    std::string path;
    bool create_parents = false;
    std::optional<std::string> execution_user;
};
struct FileMove {
    std::string source_path;
    std::string destination_path;
    std::optional<std::string> execution_user;
};
struct FileDelete {
    std::string path;
    bool recursive = false;
    std::optional<std::string> execution_user;
};
struct ServiceControl {
    std::string name;
    payloads::ServiceAction action{};
};
struct LogsQuery {
    payloads::LogsQueryPayload query;
};
struct PackagesQuery {
    payloads::PackagesQueryPayload query;
};
struct PackageAction {
    payloads::PackageActionPayload request;
};
struct ProcessesList {};
struct StorageList {};
struct NetworkList {};
struct NetworkControl {
    payloads::NetworkControlPayload request;
};
struct AccountsList {};
struct AuthorizedKeys {
    std::string username;
};
struct AccountControl {
    payloads::AccountControlPayload request;
};
struct SchedulesList {};
struct ScheduleControl {
    payloads::ScheduleControlPayload request;
};
struct ContainersList {
    std::string execution_user;  // required here
};
struct RootContainersList {};
struct ProcessControl {
    std::uint32_t pid = 0;
    std::uint64_t start_time_ticks = 0;
    payloads::ProcessAction action{};
};
struct DesktopStart {
    base::Uuid owner;
    payloads::DesktopStartPayload request;
};
struct DesktopStatus {
    base::Uuid device_id;
    std::string execution_user;  // required here
};
struct DesktopStop {
    base::Uuid owner;
    payloads::DesktopStopPayload request;
};

}  // namespace request

using RootHelperRequest = std::variant<
    request::ResolveUser, request::Open, request::Write, request::Read, request::Resize,
    request::Close, request::FileList, request::FileRead, request::FileWriteStart,
    request::FileWriteChunk, request::FileWriteFinish, request::FileCreateDirectory,
    request::FileMove, request::FileDelete, request::ServiceControl, request::LogsQuery,
    request::PackagesQuery, request::PackageAction, request::ProcessesList, request::StorageList,
    request::NetworkList, request::NetworkControl, request::AccountsList, request::AuthorizedKeys,
    request::AccountControl, request::SchedulesList, request::ScheduleControl,
    request::ContainersList, request::RootContainersList, request::ProcessControl,
    request::DesktopStart, request::DesktopStatus, request::DesktopStop>;

inline constexpr std::size_t kOperationCount = std::variant_size_v<RootHelperRequest>;

// The index of an alternative in its variant: for requests, the operation index.
template <class T, class V>
struct AlternativeIndex;
template <class T, class... Ts>
struct AlternativeIndex<T, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        constexpr bool same[] = {std::is_same_v<T, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
            if (same[i]) return i;
        }
        return sizeof...(Ts);
    }();
    static_assert(value < sizeof...(Ts), "not an alternative of this variant");
};

// The request's wire tag, e.g. "file_write_chunk".
std::string_view operation_tag(const RootHelperRequest& request) noexcept;

// The compact frame body. It cannot fail: texts that are not UTF-8 are written with U+FFFD.
std::string encode_request(const RootHelperRequest& request);

// The request of one received frame body, or nothing when the body is undecodable; why is kept
// nowhere, since the helper only ever answers such a body with `failure` "failed".
std::optional<RootHelperRequest> decode_request(std::string_view body);

}  // namespace quorvane::root_helper

// The wire forms: one declaration per alternative, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::ResolveUser> {
    using T = root_helper::request::ResolveUser;
    static constexpr std::string_view name = "ResolveUser";
    static constexpr std::string_view tag = "resolve_user";
    static constexpr auto fields = std::make_tuple(field("username", &T::username));
};
template <>
struct Record<root_helper::request::Open> {
    using T = root_helper::request::Open;
    static constexpr std::string_view name = "Open";
    static constexpr std::string_view tag = "open";
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("columns", &T::columns), field("rows", &T::rows),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::Write> {
    using T = root_helper::request::Write;
    static constexpr std::string_view name = "Write";
    static constexpr std::string_view tag = "write";
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("session_id", &T::session_id), field("data", &T::data),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::Read> {
    using T = root_helper::request::Read;
    static constexpr std::string_view name = "Read";
    static constexpr std::string_view tag = "read";
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("session_id", &T::session_id), field("cursor", &T::cursor),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::Resize> {
    using T = root_helper::request::Resize;
    static constexpr std::string_view name = "Resize";
    static constexpr std::string_view tag = "resize";
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("session_id", &T::session_id),
                        field("columns", &T::columns), field("rows", &T::rows),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::Close> {
    using T = root_helper::request::Close;
    static constexpr std::string_view name = "Close";
    static constexpr std::string_view tag = "close";
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("session_id", &T::session_id),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileList> {
    using T = root_helper::request::FileList;
    static constexpr std::string_view name = "FileList";
    static constexpr std::string_view tag = "file_list";
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path), optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileRead> {
    using T = root_helper::request::FileRead;
    static constexpr std::string_view name = "FileRead";
    static constexpr std::string_view tag = "file_read";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("offset", &T::offset),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileWriteStart> {
    using T = root_helper::request::FileWriteStart;
    static constexpr std::string_view name = "FileWriteStart";
    static constexpr std::string_view tag = "file_write_start";
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("path", &T::path),
        field("expected_size", &T::expected_size), field("overwrite", &T::overwrite),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileWriteChunk> {
    using T = root_helper::request::FileWriteChunk;
    static constexpr std::string_view name = "FileWriteChunk";
    static constexpr std::string_view tag = "file_write_chunk";
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("upload_id", &T::upload_id), field("offset", &T::offset),
        field("data", &T::data), optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileWriteFinish> {
    using T = root_helper::request::FileWriteFinish;
    static constexpr std::string_view name = "FileWriteFinish";
    static constexpr std::string_view tag = "file_write_finish";
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("upload_id", &T::upload_id),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileCreateDirectory> {
    using T = root_helper::request::FileCreateDirectory;
    static constexpr std::string_view name = "FileCreateDirectory";
    static constexpr std::string_view tag = "file_create_directory";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("create_parents", &T::create_parents),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileMove> {
    using T = root_helper::request::FileMove;
    static constexpr std::string_view name = "FileMove";
    static constexpr std::string_view tag = "file_move";
    static constexpr auto fields = std::make_tuple(
        field("source_path", &T::source_path), field("destination_path", &T::destination_path),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileDelete> {
    using T = root_helper::request::FileDelete;
    static constexpr std::string_view name = "FileDelete";
    static constexpr std::string_view tag = "file_delete";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("recursive", &T::recursive),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::ServiceControl> {
    using T = root_helper::request::ServiceControl;
    static constexpr std::string_view name = "ServiceControl";
    static constexpr std::string_view tag = "service_control";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("action", &T::action));
};
template <>
struct Record<root_helper::request::LogsQuery> {
    using T = root_helper::request::LogsQuery;
    static constexpr std::string_view name = "LogsQuery";
    static constexpr std::string_view tag = "logs_query";
    static constexpr auto fields = std::make_tuple(field("query", &T::query));
};
template <>
struct Record<root_helper::request::PackagesQuery> {
    using T = root_helper::request::PackagesQuery;
    static constexpr std::string_view name = "PackagesQuery";
    static constexpr std::string_view tag = "packages_query";
    static constexpr auto fields = std::make_tuple(field("query", &T::query));
};
template <>
struct Record<root_helper::request::PackageAction> {
    using T = root_helper::request::PackageAction;
    static constexpr std::string_view name = "PackageAction";
    static constexpr std::string_view tag = "package_action";
    static constexpr auto fields = std::make_tuple(field("request", &T::request));
};
template <>
struct Record<root_helper::request::ProcessesList> {
    static constexpr std::string_view name = "ProcessesList";
    static constexpr std::string_view tag = "processes_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::StorageList> {
    static constexpr std::string_view name = "StorageList";
    static constexpr std::string_view tag = "storage_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::NetworkList> {
    static constexpr std::string_view name = "NetworkList";
    static constexpr std::string_view tag = "network_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::NetworkControl> {
    using T = root_helper::request::NetworkControl;
    static constexpr std::string_view name = "NetworkControl";
    static constexpr std::string_view tag = "network_control";
    static constexpr auto fields = std::make_tuple(field("request", &T::request));
};
template <>
struct Record<root_helper::request::AccountsList> {
    static constexpr std::string_view name = "AccountsList";
    static constexpr std::string_view tag = "accounts_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::AuthorizedKeys> {
    using T = root_helper::request::AuthorizedKeys;
    static constexpr std::string_view name = "AuthorizedKeys";
    static constexpr std::string_view tag = "authorized_keys";
    static constexpr auto fields = std::make_tuple(field("username", &T::username));
};
template <>
struct Record<root_helper::request::AccountControl> {
    using T = root_helper::request::AccountControl;
    static constexpr std::string_view name = "AccountControl";
    static constexpr std::string_view tag = "account_control";
    static constexpr auto fields = std::make_tuple(field("request", &T::request));
};
template <>
struct Record<root_helper::request::SchedulesList> {
    static constexpr std::string_view name = "SchedulesList";
    static constexpr std::string_view tag = "schedules_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::ScheduleControl> {
    using T = root_helper::request::ScheduleControl;
    static constexpr std::string_view name = "ScheduleControl";
    static constexpr std::string_view tag = "schedule_control";
    static constexpr auto fields = std::make_tuple(field("request", &T::request));
};
template <>
struct Record<root_helper::request::ContainersList> {
    using T = root_helper::request::ContainersList;
    static constexpr std::string_view name = "ContainersList";
    static constexpr std::string_view tag = "containers_list";
    static constexpr auto fields = std::make_tuple(field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::RootContainersList> {
    static constexpr std::string_view name = "RootContainersList";
    static constexpr std::string_view tag = "root_containers_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::ProcessControl> {
    using T = root_helper::request::ProcessControl;
    static constexpr std::string_view name = "ProcessControl";
    static constexpr std::string_view tag = "process_control";
    static constexpr auto fields =
        std::make_tuple(field("pid", &T::pid), field("start_time_ticks", &T::start_time_ticks),
                        field("action", &T::action));
};
template <>
struct Record<root_helper::request::DesktopStart> {
    using T = root_helper::request::DesktopStart;
    static constexpr std::string_view name = "DesktopStart";
    static constexpr std::string_view tag = "desktop_start";
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("request", &T::request));
};
template <>
struct Record<root_helper::request::DesktopStatus> {
    using T = root_helper::request::DesktopStatus;
    static constexpr std::string_view name = "DesktopStatus";
    static constexpr std::string_view tag = "desktop_status";
    static constexpr auto fields = std::make_tuple(field("device_id", &T::device_id),
                                                   field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::DesktopStop> {
    using T = root_helper::request::DesktopStop;
    static constexpr std::string_view name = "DesktopStop";
    static constexpr std::string_view tag = "desktop_stop";
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("request", &T::request));
};

template <>
struct Variant<root_helper::RootHelperRequest> {
    static constexpr std::string_view name = "RootHelperRequest";
    static constexpr std::string_view tag = "operation";
};

}  // namespace quorvane::json
